# fish completion for ostrevel-cli: its options, a number after -j/--jobs, and
# folders, .vtf, .vpk and .bsp files (no other files).

function __ostrevel_cli_jobs
    set -l processors (getconf _NPROCESSORS_ONLN 2>/dev/null; or echo 1)
    seq 1 (math "min($processors, 64)")
end

# The .vtf, .vpk and .bsp files (any case) that the word being typed begins.
function __ostrevel_cli_textures
    for name in (commandline -ct)*
        if test -f "$name"; and string match -qir -- '\.(vtf|vpk|bsp)$' $name
            echo $name
        end
    end
end

complete -c ostrevel-cli -f -a '(__fish_complete_directories (commandline -ct))'
complete -c ostrevel-cli -f -a '(__ostrevel_cli_textures)'
complete -c ostrevel-cli -s n -l dry-run -d 'Read every file but write nothing'
complete -c ostrevel-cli -s v -l verbose -d 'Print the path of each file changed'
complete -c ostrevel-cli -s 0 -l print0 -d 'Print each path changed ended by a NUL byte'
complete -c ostrevel-cli -s q -l quiet -d 'Print nothing but errors'
complete -c ostrevel-cli -s j -l jobs -x -a '(__ostrevel_cli_jobs)' -d 'Open files on N threads'
complete -c ostrevel-cli -l json -d 'Write JSON Lines on standard output'
complete -c ostrevel-cli -l archives -d 'Also lower the textures inside VPK archives and maps'
complete -c ostrevel-cli -l skip-newer-formats -d 'Leave formats 7.4 readers cannot read skipped'
complete -c ostrevel-cli -s h -l help -d 'Show the help and exit'
complete -c ostrevel-cli -l version -d 'Show the version and exit'
