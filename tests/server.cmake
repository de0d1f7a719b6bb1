zt_add_test(tst_clientports LIBS zt_server_core)
# What the clients build against what the server forwards.
zt_add_test(tst_clientrequests LIBS zt_loco_core zt_dekodo_core zt_konfig_core TIMEOUT 60)
zt_add_test(tst_epolldispatcher LIBS zt_server_core)
zt_add_test(tst_serverwindow LIBS zt_server_gui)
zt_add_test(tst_serverprocess TCP_PORTS)
add_dependencies(tst_serverprocess zt-server zt-sim)
