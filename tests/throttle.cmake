# Tests of Tramix: speed encoding, function keys and state replies as tables; the
# throttle's behaviour against a server played by the test; the window; and end
# to end against zt-server and the simulated interface.
zt_add_test(tst_tramix_speed LIBS zt_tramix_core TIMEOUT 30)
zt_add_test(tst_tramix_functions LIBS zt_tramix_core TIMEOUT 30)
zt_add_test(tst_tramix_status LIBS zt_tramix_core TIMEOUT 30)
zt_add_test(tst_tramix_throttle LIBS zt_tramix_core TIMEOUT 60)
zt_add_test(tst_tramix_window LIBS zt_tramix_gui TIMEOUT 60)
zt_add_test(tst_tramix_e2e LIBS zt_tramix_gui zt_sim_core TIMEOUT 90 TCP_PORTS)
add_dependencies(tst_tramix_e2e zt-server zt-sim)
