# bash completion for ostrevel-cli                         -*- shell-script -*-
# Options after -, a number after -j/--jobs, and folders, .vtf, .vpk and .bsp files
# everywhere else (and after --, where every word is a FOLDER or FILE).

_ostrevel_cli_jobs()
{
    local processors
    processors=$(getconf _NPROCESSORS_ONLN 2>/dev/null) || processors=1
    ((processors > 64)) && processors=64
    COMPREPLY=($(compgen -W "$(seq 1 "$processors")" -- "$1"))
}

_ostrevel_cli_targets()
{
    # One name a line, so that names with spaces stay whole.
    local IFS=$'\n' name
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -d -- "$1"))
    for name in $(compgen -f -X '!*.[vV][tT][fF]' -- "$1"; compgen -f -X '!*.[vV][pP][kK]' -- "$1";
        compgen -f -X '!*.[bB][sS][pP]' -- "$1"); do
        [[ -d $name ]] || COMPREPLY+=("$name")
    done
}

_ostrevel_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev="" before="" i
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    ((COMP_CWORD > 1)) && before=${COMP_WORDS[COMP_CWORD - 2]}

    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            _ostrevel_cli_targets "$cur"
            return
        fi
    done

    # --jobs=N is one word, or three where COMP_WORDBREAKS holds '='.
    if [[ $cur == = && $prev == --jobs ]]; then
        _ostrevel_cli_jobs ""
    elif [[ $prev == = && $before == --jobs ]] || [[ $prev == -j || $prev == --jobs ]]; then
        _ostrevel_cli_jobs "$cur"
    elif [[ $cur == --jobs=* ]]; then
        _ostrevel_cli_jobs "${cur#--jobs=}"
        COMPREPLY=("${COMPREPLY[@]/#/--jobs=}")
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--dry-run --verbose --print0 --quiet --jobs --json
            --archives --skip-newer-formats --help --version -n -v -0 -q -j -h' -- "$cur"))
    else
        _ostrevel_cli_targets "$cur"
    fi
}

complete -F _ostrevel_cli ostrevel-cli
