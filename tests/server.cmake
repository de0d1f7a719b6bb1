zt_add_test(tst_clientports LIBS zt_server_core)
zt_add_test(tst_serverwindow LIBS zt_server_gui)
zt_add_test(tst_serverprocess TCP_PORTS)
add_dependencies(tst_serverprocess zt-server zt-sim)
