# Tests of zt-uploader: the update file and the string table, the loader dialogue
# against a fake loader on a pseudo-terminal, the window, and end to end against
# zt-sim.
zt_add_test(tst_updfile LIBS zt_updater_core TIMEOUT 30)
