# zlib (required) and libzstd (optional) as imported targets ostrevel::zlib and
# ostrevel::zstd, static archives first. In the MinGW cross build only the
# find root (/usr/x86_64-w64-mingw32) is searched: Debian has zlib there
# (libz-mingw-w64-dev) but no libzstd, so that build goes without Zstandard.
if(TARGET ostrevel::zlib)
    return()
endif()

find_path(OSTREVEL_ZLIB_INCLUDE zlib.h)
find_library(OSTREVEL_ZLIB NAMES libz.a z)
if(NOT OSTREVEL_ZLIB_INCLUDE OR NOT OSTREVEL_ZLIB)
    message(FATAL_ERROR "zlib not found: install zlib1g-dev (libz-mingw-w64-dev for the "
                        "Windows build), or run scripts/install-deps.sh")
endif()
add_library(ostrevel::zlib UNKNOWN IMPORTED GLOBAL)
set_target_properties(ostrevel::zlib PROPERTIES
    IMPORTED_LOCATION ${OSTREVEL_ZLIB}
    INTERFACE_INCLUDE_DIRECTORIES ${OSTREVEL_ZLIB_INCLUDE})

option(OSTREVEL_USE_ZSTD "Decompress Zstandard where libzstd is found" ON)
find_path(OSTREVEL_ZSTD_INCLUDE zstd.h)
find_library(OSTREVEL_ZSTD NAMES libzstd.a zstd)
if(OSTREVEL_USE_ZSTD AND OSTREVEL_ZSTD_INCLUDE AND OSTREVEL_ZSTD)
    add_library(ostrevel::zstd UNKNOWN IMPORTED GLOBAL)
    set_target_properties(ostrevel::zstd PROPERTIES
        IMPORTED_LOCATION ${OSTREVEL_ZSTD}
        INTERFACE_INCLUDE_DIRECTORIES ${OSTREVEL_ZSTD_INCLUDE})
    message(STATUS "Zstandard: ${OSTREVEL_ZSTD}")
else()
    message(STATUS "Zstandard: not found; such textures are skipped by this build")
endif()
