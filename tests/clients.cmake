# Tests of the server connection shared by the clients, and of ZT-Konfig.
zt_add_test(tst_client_connection LIBS zt_shared TIMEOUT 60)
zt_add_test(tst_client_session LIBS zt_shared TIMEOUT 60)
zt_add_test(tst_konfig LIBS zt_konfig_gui TIMEOUT 60)
