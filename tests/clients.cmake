# Tests of the server connection shared by the clients, and of ZT-Konfig.
zt_add_test(tst_client_connection LIBS zt_shared TIMEOUT 60)
zt_add_test(tst_client_session LIBS zt_shared TIMEOUT 60)
zt_add_test(tst_konfig LIBS zt_konfig_gui TIMEOUT 60)
zt_add_test(tst_client_e2e LIBS zt_shared TCP_PORTS TIMEOUT 90)
add_dependencies(tst_client_e2e zt-server zt-sim)
zt_add_test(tst_konfig_e2e LIBS zt_konfig_gui TCP_PORTS TIMEOUT 90)
add_dependencies(tst_konfig_e2e zt-server zt-sim)
# The one real-time case: more than the server's 60-second idle limit.
zt_add_test(tst_client_idle LIBS zt_shared TCP_PORTS TIMEOUT 120)
add_dependencies(tst_client_idle zt-server zt-sim)
# Each client program, started while no server runs, gets a serving server.
zt_add_test(tst_client_firststart LIBS zt_shared TCP_PORTS TIMEOUT 240)
add_dependencies(tst_client_firststart zt-server zt-sim tramix zt-konfig dekodo zt-withrottle)
