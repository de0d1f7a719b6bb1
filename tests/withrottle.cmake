# Tests of zt-withrottle: the protocol as tables; the bridge against a server
# played by the test with scripted phones; and end to end with zt-server, the
# simulated interface and the real program.
zt_add_test(tst_withrottle_protocol LIBS zt_withrottle_core TIMEOUT 30)
zt_add_test(tst_withrottle_bridge LIBS zt_withrottle_core TIMEOUT 240)
zt_add_test(tst_withrottle_e2e LIBS zt_sim_core zt_withrottle_core TIMEOUT 180 TCP_PORTS)
add_dependencies(tst_withrottle_e2e zt-server zt-withrottle)
