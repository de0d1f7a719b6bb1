# Tests of Dekodo: description and values files and the CV view's rules as tables
# of small files in memory, and `dekodo --show` run as a program.
zt_add_test(tst_dekodo_description LIBS zt_dekodo_core TIMEOUT 60)
zt_add_test(tst_dekodo_values LIBS zt_dekodo_core TIMEOUT 60)
zt_add_test(tst_dekodo_cvview LIBS zt_dekodo_core TIMEOUT 30)
zt_add_test(tst_dekodo_show LIBS zt_dekodo_core TIMEOUT 60)
add_dependencies(tst_dekodo_show dekodo)
add_dependencies(tst_dekodo_description dekodo_data)
zt_add_test(tst_dekodo_window LIBS zt_dekodo_gui TIMEOUT 90)
