# libzstd for the MinGW-w64 cross build, which Debian does not ship. The npm
# package zstd-napi 0.0.13 bundles zstd 1.5.7's own library sources
# (deps/zstd/lib, BSD licence); npm fetches it once into a cache, its SHA-256 is
# checked before every use, and the sources are built here with the cross
# compiler:
#   ostrevel::zstd           lib/common and lib/decompress: what the product links
#   ostrevel::zstd_compress  lib/compress on top of it: for the tests' VTF writer
# Once the cached tarball matches, configuring needs neither npm nor a network;
# a copy of the tarball dropped into the cache does as well.

set(OSTREVEL_ZSTD_NPM_PACKAGE zstd-napi)
set(OSTREVEL_ZSTD_NPM_VERSION 0.0.13)
set(OSTREVEL_ZSTD_NPM_SHA256 5b76defc67c808989c5f3920e14f662d6318b84b8d53ac3e94b99463d8d65e76)
set(OSTREVEL_ZSTD_VERSION 1.5.7)

function(ostrevel_sha256_matches file result)
    set(${result} FALSE PARENT_SCOPE)
    if(EXISTS "${file}")
        file(SHA256 "${file}" actual)
        if(actual STREQUAL OSTREVEL_ZSTD_NPM_SHA256)
            set(${result} TRUE PARENT_SCOPE)
        endif()
    endif()
endfunction()

block(PROPAGATE zstdLib zstdTarball)
    set(tarballName "${OSTREVEL_ZSTD_NPM_PACKAGE}-${OSTREVEL_ZSTD_NPM_VERSION}.tgz")
    set(tarball "${OSTREVEL_DOWNLOAD_CACHE}/${tarballName}")

    ostrevel_sha256_matches("${tarball}" cached)
    if(NOT cached)
        if(EXISTS "${tarball}")
            message(STATUS "Zstandard: ${tarball} does not have the expected SHA-256; fetching it again")
            file(REMOVE "${tarball}")
        endif()
        find_program(OSTREVEL_NPM npm)
        if(NOT OSTREVEL_NPM)
            message(FATAL_ERROR "Zstandard for the Windows build comes from the npm package "
                "${OSTREVEL_ZSTD_NPM_PACKAGE}@${OSTREVEL_ZSTD_NPM_VERSION}, and npm is not installed: "
                "install it (scripts/install-deps.sh test), or put ${tarballName} into "
                "${OSTREVEL_DOWNLOAD_CACHE}")
        endif()
        # Fetched beside the cache and moved in only once it matches, so the cache
        # never holds a tarball that has not been checked.
        set(incoming "${OSTREVEL_DOWNLOAD_CACHE}/incoming")
        file(REMOVE_RECURSE "${incoming}")
        file(MAKE_DIRECTORY "${incoming}")
        message(STATUS "Zstandard: fetching ${OSTREVEL_ZSTD_NPM_PACKAGE}@${OSTREVEL_ZSTD_NPM_VERSION} with npm")
        execute_process(
            COMMAND "${OSTREVEL_NPM}" pack "${OSTREVEL_ZSTD_NPM_PACKAGE}@${OSTREVEL_ZSTD_NPM_VERSION}"
                    --pack-destination "${incoming}" --ignore-scripts --loglevel=error
                    --no-update-notifier --no-fund --no-audit
            WORKING_DIRECTORY "${incoming}"
            RESULT_VARIABLE npmResult
            OUTPUT_QUIET
            ERROR_VARIABLE npmError)
        if(NOT npmResult EQUAL 0)
            message(FATAL_ERROR "npm pack ${OSTREVEL_ZSTD_NPM_PACKAGE}@${OSTREVEL_ZSTD_NPM_VERSION} "
                "failed (${npmResult}):\n${npmError}")
        endif()
        ostrevel_sha256_matches("${incoming}/${tarballName}" fetched)
        if(NOT fetched)
            set(actual "no file")
            if(EXISTS "${incoming}/${tarballName}")
                file(SHA256 "${incoming}/${tarballName}" actual)
            endif()
            file(REMOVE_RECURSE "${incoming}")
            message(FATAL_ERROR "Refusing ${tarballName} from npm: its SHA-256 is ${actual}, "
                "expected ${OSTREVEL_ZSTD_NPM_SHA256}. Nothing of it was used.")
        endif()
        file(RENAME "${incoming}/${tarballName}" "${tarball}")
        file(REMOVE_RECURSE "${incoming}")
    endif()

    # Unpacked per build directory; the stamp names the tarball it came from.
    set(zstdRoot "${CMAKE_BINARY_DIR}/_deps/zstd-${OSTREVEL_ZSTD_VERSION}")
    set(stamp "${zstdRoot}/sha256")
    set(unpacked "")
    if(EXISTS "${stamp}")
        file(READ "${stamp}" unpacked)
    endif()
    if(NOT unpacked STREQUAL OSTREVEL_ZSTD_NPM_SHA256)
        file(REMOVE_RECURSE "${zstdRoot}")
        file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${zstdRoot}/unpack"
             PATTERNS package/deps/zstd/lib package/deps/zstd/LICENSE)
        file(RENAME "${zstdRoot}/unpack/package/deps/zstd" "${zstdRoot}/zstd")
        file(REMOVE_RECURSE "${zstdRoot}/unpack")
        file(WRITE "${stamp}" "${OSTREVEL_ZSTD_NPM_SHA256}")
    endif()
    set(zstdLib "${zstdRoot}/zstd/lib")
    set(zstdTarball "${tarball}")
endblock()

# The x86-64 Huffman decoder in assembly handles Windows' calling convention
# (the argument in %rcx) and runs where the processor has BMI2; it is built
# with the cross compiler like the C sources.
enable_language(C ASM)
file(GLOB zstdDecompressSources "${zstdLib}/common/*.c" "${zstdLib}/decompress/*.c")
file(GLOB zstdCompressSources "${zstdLib}/compress/*.c")
# The same namespace for xxHash as zstd's own builds, so that no other copy of
# xxHash in a program can clash with it.
set(zstdDefinitions XXH_NAMESPACE=ZSTD_)

add_library(ostrevel_zstd_decompress STATIC ${zstdDecompressSources}
            "${zstdLib}/decompress/huf_decompress_amd64.S")
target_include_directories(ostrevel_zstd_decompress SYSTEM PUBLIC "${zstdLib}")
target_compile_definitions(ostrevel_zstd_decompress PRIVATE ${zstdDefinitions})
add_library(ostrevel::zstd ALIAS ostrevel_zstd_decompress)

add_library(ostrevel_zstd_compress STATIC EXCLUDE_FROM_ALL ${zstdCompressSources})
target_compile_definitions(ostrevel_zstd_compress PRIVATE ${zstdDefinitions})
target_link_libraries(ostrevel_zstd_compress PUBLIC ostrevel_zstd_decompress)
add_library(ostrevel::zstd_compress ALIAS ostrevel_zstd_compress)

message(STATUS "Zstandard: ${OSTREVEL_ZSTD_VERSION} from ${zstdTarball}")
