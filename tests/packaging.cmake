# The command line of every program, the listen address, and the installed suite.
zt_add_test(tst_commandline TIMEOUT 120)
target_compile_definitions(tst_commandline PRIVATE ZT_EXPECTED_VERSION="${PROJECT_VERSION}")
add_dependencies(tst_commandline zt-server dekodo tramix zt-konfig zt-uploader zt-sim zt-withrottle)
zt_add_test(tst_serverlisten LIBS zt_server_core TCP_PORTS TIMEOUT 120)
add_dependencies(tst_serverlisten zt-server)
zt_add_test(tst_install TIMEOUT 300)
target_compile_definitions(tst_install PRIVATE
    ZT_EXPECTED_VERSION="${PROJECT_VERSION}"
    ZT_CMAKE_COMMAND="${CMAKE_COMMAND}"
    ZT_BUILD_DIR="${CMAKE_BINARY_DIR}"
    ZT_INSTALL_BINDIR="${CMAKE_INSTALL_BINDIR}"
    ZT_INSTALL_DATADIR="${CMAKE_INSTALL_DATADIR}"
    ZT_INSTALL_MANDIR="${CMAKE_INSTALL_MANDIR}")
add_dependencies(tst_install zt-server dekodo tramix zt-konfig zt-uploader zt-sim zt-withrottle)
