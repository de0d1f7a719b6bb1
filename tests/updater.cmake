# Tests of zt-uploader: the update file and the string table, the loader dialogue
# against a fake loader on a pseudo-terminal, the window, and end to end against
# zt-sim.
zt_add_test(tst_updcore LIBS zt_updater_core TIMEOUT 30)
zt_add_test(tst_updprotocol LIBS zt_updater_core TIMEOUT 60)
zt_add_test(tst_updwindow LIBS zt_updater_gui TIMEOUT 60)
# Needs the zt-sim and zt-uploader programs built.
zt_add_test(tst_updsim LIBS zt_updater_gui zt_sim_core TIMEOUT 240)
add_dependencies(tst_updsim zt-sim zt-uploader)
