# Tests of Dekodo: description and values files and the CV view's rules as tables
# of small files in memory, `dekodo` run as a program (--show, one copy at a
# time), and the window on the offscreen platform.
zt_add_test(tst_dekodo_description LIBS zt_dekodo_core TIMEOUT 60)
zt_add_test(tst_dekodo_values LIBS zt_dekodo_core TIMEOUT 60)
zt_add_test(tst_dekodo_cvview LIBS zt_dekodo_core TIMEOUT 30)
zt_add_test(tst_dekodo_program LIBS zt_dekodo_core TIMEOUT 60)
add_dependencies(tst_dekodo_program dekodo)
add_dependencies(tst_dekodo_description dekodo_data)
zt_add_test(tst_dekodo_window LIBS zt_dekodo_gui TIMEOUT 90)
zt_add_test(tst_dekodo_engine LIBS zt_dekodo_core TIMEOUT 60)
zt_add_test(tst_dekodo_progwindow LIBS zt_dekodo_gui TIMEOUT 90)
zt_add_test(tst_dekodo_e2e LIBS zt_dekodo_gui zt_sim_core TIMEOUT 240 TCP_PORTS)
add_dependencies(tst_dekodo_e2e zt-server dekodo)
