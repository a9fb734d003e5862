# The Linux install layout and the Debian package made of it:
# cmake --build --preset linux --target package gives
# ostrevel-cli_VERSION_ARCH.deb, and cmake --install lays out the same files
# (GNUInstallDirs, included at the top level): the program, its manual page,
# completions for bash, zsh and fish, the README with the user guide and what
# is changed (under docs/, where the README's links lead), and the copyright
# file.

# Manual page and changelog gzipped as Debian wants them, without name or time
# stamp, so that the same sources give the same package.
function(ostrevel_gzip input output)
    add_custom_command(OUTPUT "${output}"
        COMMAND gzip -9 -n -c "${input}" > "${output}"
        DEPENDS "${input}"
        COMMENT "Compressing ${input}")
endfunction()

set(debian "${PROJECT_SOURCE_DIR}/packaging/debian")
set(manualPage "${CMAKE_BINARY_DIR}/packaging/ostrevel-cli.1")
configure_file("${PROJECT_SOURCE_DIR}/docs/man/ostrevel-cli.1.in" "${manualPage}" @ONLY)
ostrevel_gzip("${manualPage}" "${manualPage}.gz")
# A native package (Ostrevel is its own upstream): the changelog is changelog.gz.
set(changelog "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
ostrevel_gzip("${debian}/changelog" "${changelog}")
add_custom_target(debian_package_files ALL DEPENDS "${manualPage}.gz" "${changelog}")

set(completions "${PROJECT_SOURCE_DIR}/cli/completions")
install(FILES "${manualPage}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${completions}/ostrevel-cli.bash"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions"
        RENAME ostrevel-cli)
install(FILES "${completions}/_ostrevel-cli"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions")
install(FILES "${completions}/ostrevel-cli.fish"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d")
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${debian}/copyright" "${changelog}"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES ${OSTREVEL_USER_DOCS} DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs")
install(FILES "${debian}/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" RENAME ostrevel-cli)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrevel-cli)
set(CPACK_PACKAGE_VENDOR "The Ostrevel developers")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE noDpkg)
if(NOT noDpkg)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${architecture}")
    set(OSTREVEL_DEBIAN_PACKAGE_FILE "ostrevel-cli_${PROJECT_VERSION}_${architecture}.deb")
    set(CPACK_DEBIAN_FILE_NAME "${OSTREVEL_DEBIAN_PACKAGE_FILE}")
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OSTREVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links dynamically (libc, libstdc++, libgcc) as
# dpkg-shlibdeps finds them; zlib, libzstd and liburing are linked in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lowers Source engine VTF textures to version 7.4, in place")
set(CPACK_PACKAGE_DESCRIPTION
"ostrevel-cli searches folders for VTF textures, the texture format of the
Source engine and its tools, and lowers those of version 7.5 and 7.6 to
version 7.4 in place, so that textures saved by newer tools load in older
engine branches, mods and tools that only read 7.4.

Most textures need one byte of their header changed. Environment maps and
textures whose image data is compressed (Deflate or Zstandard) are converted
and swapped in whole, with their owner, access rights, ACLs and extended
attributes kept. Files that cannot be lowered safely are left alone and
reported.")
