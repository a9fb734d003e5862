# Runs zsh's completion for each LINE given, as a user pressing Tab at its end
# would, and prints what the completion offers: "== LINE", then one candidate a
# line. zsh completes only inside its line editor, so an interactive zsh runs
# on a pseudo-terminal (zpty), with compadd wrapped to print what it is given.
# Candidates that zsh would not list (files tried after folders) are printed
# too. Usage: zsh -f zsh_complete.zsh FUNCTION_DIR FOLDER LINE...
zmodload zsh/zpty zsh/datetime || exit 1
local functionDir=$1 folder=$2
shift 2

# Reads the terminal until a line holds MARK; prints the candidates on the way.
await() {
    local line deadline=$((EPOCHREALTIME + 20))
    while ((EPOCHREALTIME < deadline)); do
        if zpty -r -t shell line; then
            line=${${line//$'\r'/}%$'\n'}
            [[ $line == *$1* ]] && return 0
            [[ $line == *CANDIDATE:* ]] && print -r -- ${(Q)line##*CANDIDATE:}
        else
            sleep 0.02
        fi
    done
    print -u2 "zsh_complete: no $1 from the shell"
    exit 1
}

zpty shell 'zsh -f -i'
# compinit's dump beside FUNCTION_DIR: only the first run scans every function.
zpty -w shell "fpath=(${(q)functionDir} \$fpath); autoload -Uz compinit; compinit -u -d ${(q)functionDir}/../zcompdump; cd ${(q)folder}"
zpty -w shell 'compadd() {
    if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
    local -a hits; builtin compadd -A hits "$@"
    local hit; for hit in $hits; do print -r -- "CANDIDATE"":$hit"; done
}'
# Completion skips its work while keys are waiting, so each line waits for
# the mark that this widget prints once completion is done.
zpty -w shell 'capture() { zle complete-word; print -r -- "DONE""MARK" }; zle -N capture; bindkey "^T" capture'
zpty -w shell 'print -r -- "READY""MARK"'
await READYMARK >/dev/null

for line in "$@"; do
    print -r -- "== $line"
    zpty -w -n shell "$line"$'\C-t'
    await DONEMARK
    zpty -w -n shell $'\C-e\C-u'
done
zpty -d shell
