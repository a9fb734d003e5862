"""The options that ostrevel-cli's --help lists, read from the real program, so
that the manual page and the completions are checked against what it offers."""
import re
import subprocess

# "  -n, --dry-run   text", "  -j, --jobs N    text", "      --version   text":
# an option column indented a little; the descriptions' continuation lines are
# indented further and never start with a dash.
OPTION_LINE = re.compile(r"^ {1,8}(-\S.*?)(?: {2,}|$)")


def help_options(cli):
    """Every option name of `cli --help`, long and short, in its order."""
    text = subprocess.run([cli, "--help"], check=True, capture_output=True,
                          text=True).stdout
    options = []
    for line in text.splitlines():
        match = OPTION_LINE.match(line)
        if not match:
            continue
        for spelling in match.group(1).split(","):
            name = spelling.split()[0].split("=")[0]
            if name.startswith("-"):
                options.append(name)
    # A help text whose layout this parser no longer reads must not pass as
    # one without options.
    if "--help" not in options or "--version" not in options:
        raise AssertionError(f"no option list found in {cli} --help:\n{text}")
    return options


def mentions(text, option):
    """Whether `text` has `option` as a word of its own (--jobs, not --jobsx)."""
    return re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", text) is not None
