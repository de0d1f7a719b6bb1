# zt-sim: the simulated interface in-process, its update loader, its layout files,
# and the program itself.
zt_add_test(tst_simulator LIBS zt_sim_core zt_sim_host TIMEOUT 60)
zt_add_test(tst_simloader LIBS zt_sim_core zt_sim_host TIMEOUT 60)
zt_add_test(tst_simstate LIBS zt_sim_core TIMEOUT 30)
zt_add_test(tst_simprogram LIBS zt_sim_core zt_sim_host TIMEOUT 60)
add_dependencies(tst_simprogram zt-sim)
