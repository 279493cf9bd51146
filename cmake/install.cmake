# install.cmake - what "cmake --install" puts under the prefix, and the
# packages cpack makes of it (a .deb and a .tar.gz):
#   bin/tavrin, lib/tavrin/libdbgshim.so (found relative to bin/tavrin),
#   share/man/man1/tavrin.1, and the bash and zsh completions, the last
#   three written by the build from the option and command tables.

# First of all: a prefix that cannot be written fails with one clear line
# (and status 1) before anything is copied.
install(CODE [[
  set(tavrin_dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  execute_process(COMMAND sh -c "mkdir -p -- \"$1\" 2>/dev/null && test -d \"$1\" && test -w \"$1\"" sh "${tavrin_dest}"
                  RESULT_VARIABLE tavrin_not_writable)
  if(tavrin_not_writable)
    # One line of our own, unwrapped; CMake's error only stops the install.
    execute_process(COMMAND sh -c "printf '%s\\n' \"$1\" >&2"
                    sh "tavrin: cannot install into ${tavrin_dest}: it is not a directory that can be written (choose another --prefix, or install as a user who may write there)")
    message(FATAL_ERROR "install stopped: the prefix cannot be written")
  endif()
]])

install(TARGETS tavrin RUNTIME DESTINATION bin)
install(TARGETS dbgshim LIBRARY DESTINATION lib/tavrin)
install(FILES ${CMAKE_BINARY_DIR}/share/man/man1/tavrin.1 DESTINATION share/man/man1)
install(FILES ${CMAKE_BINARY_DIR}/share/bash-completion/completions/tavrin
        DESTINATION share/bash-completion/completions)
install(FILES ${CMAKE_BINARY_DIR}/share/zsh/site-functions/_tavrin DESTINATION share/zsh/site-functions)

set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "source-level debugger for .NET programs")
set(CPACK_PACKAGE_CONTACT "tavrin developers <tavrin-dev@example.org>")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# What tavrin links to: libedit (the line editor), zlib (embedded symbols),
# libcrypto (source checksums). The .NET runtime it debugs comes from elsewhere.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libedit2, zlib1g, libssl3 | libssl3t64")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "dotnet-sdk-10.0")
include(CPack)
