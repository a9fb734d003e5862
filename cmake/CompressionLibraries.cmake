# zlib and libzstd as targets, static archives first, so that the programs need
# no extra library:
#   ostrevel::zlib           Deflate, for the product and the tests' writer
#   ostrevel::zstd           Zstandard decompression, for the product
#   ostrevel::zstd_compress  Zstandard compression as well, for the tests' writer
#   ostrevel::lzma           LZMA, for the entries of maps' pakfiles
# Natively both come from Debian (zlib1g-dev, libzstd-dev). The MinGW cross
# build searches only its find root (/usr/x86_64-w64-mingw32): zlib is there
# (libz-mingw-w64-dev), libzstd is not, so that build compiles zstd's own
# sources (ZstdFromNpm.cmake). Included from the top level, before any target
# links them, since that build enables C there.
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

# LZMA (ZIP method 14, in maps' pakfiles): the LZMA SDK's C sources that
# Debian's lzma-dev ships, compiled for each build, as no MinGW liblzma exists.
# Single-threaded (_7ZIP_ST); the SDK's own code, so the project's warnings
# are not applied to it.
find_path(OSTREVEL_LZMA_SDK LzmaDec.c PATHS /usr/include/lzma NO_CMAKE_FIND_ROOT_PATH)
if(NOT OSTREVEL_LZMA_SDK)
    message(FATAL_ERROR "the LZMA SDK sources were not found: install lzma-dev, or run "
                        "scripts/install-deps.sh")
endif()
enable_language(C)
add_library(ostrevel_lzma STATIC
    ${OSTREVEL_LZMA_SDK}/LzmaDec.c ${OSTREVEL_LZMA_SDK}/LzmaEnc.c ${OSTREVEL_LZMA_SDK}/LzFind.c)
target_compile_definitions(ostrevel_lzma PUBLIC _7ZIP_ST)
target_include_directories(ostrevel_lzma SYSTEM PUBLIC ${OSTREVEL_LZMA_SDK})
set_target_properties(ostrevel_lzma PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(ostrevel::lzma ALIAS ostrevel_lzma)

if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/ZstdFromNpm.cmake)
    return()
endif()

find_path(OSTREVEL_ZSTD_INCLUDE zstd.h)
find_library(OSTREVEL_ZSTD NAMES libzstd.a zstd)
if(NOT OSTREVEL_ZSTD_INCLUDE OR NOT OSTREVEL_ZSTD)
    message(FATAL_ERROR "libzstd not found: install libzstd-dev, or run scripts/install-deps.sh")
endif()
add_library(ostrevel::zstd UNKNOWN IMPORTED GLOBAL)
set_target_properties(ostrevel::zstd PROPERTIES
    IMPORTED_LOCATION ${OSTREVEL_ZSTD}
    INTERFACE_INCLUDE_DIRECTORIES ${OSTREVEL_ZSTD_INCLUDE})
# Debian's archive holds compression and decompression alike.
add_library(ostrevel::zstd_compress ALIAS ostrevel::zstd)
message(STATUS "Zstandard: ${OSTREVEL_ZSTD}")
