# Sourced by the scripts that run programs as a user without privileges: root,
# and Wine run by root, ignore file permissions, which some tests need
# enforced. As root, the user ostrevel-test is made when missing.
# Sets user (who runs them), runas (the command prefix that runs as that user;
# empty when not root) and home (that user's home folder).
user="$(id -un)"
runas=()
if [ "$(id -u)" -eq 0 ]; then
    user=ostrevel-test
    id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$user"
    runas=(runuser -u "$user" --)
fi
home="$(getent passwd "$user" | cut -d: -f6)"
