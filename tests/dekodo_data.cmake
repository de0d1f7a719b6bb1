# The data files Dekodo ships: default decoder descriptions, manufacturer list
# and string table, read from the source tree.
zt_add_test(tst_dekodo_data LIBS zt_shared TIMEOUT 30)
target_compile_definitions(tst_dekodo_data PRIVATE ZT_RESOURCE_DIR="${ZtUsb_SOURCE_DIR}/resources")
