# Strict warnings for the project's own targets only (never for GoogleTest).
function(ostrevel_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
        -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align
        -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
        -Wmissing-declarations -Wundef)
    if(OSTREVEL_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
