# Fuzz targets. Every build replays each target over its folder under fuzz/ (the
# seeds and every crash input ever found); scripts/fuzz.sh builds the targets
# with ZT_FUZZ=ON (clang, libFuzzer) and runs them.
set(zt_fuzz_libs zt_shared zt_server_core zt_updater_core zt_dekodo_core zt_tramix_core)
zt_add_test(tst_fuzz_replay LIBS ${zt_fuzz_libs} TIMEOUT 60)
target_compile_definitions(tst_fuzz_replay PRIVATE
    ZT_FUZZ_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fuzz")

if(ZT_FUZZ)
    foreach(target codec settings clientlines serialframes updatefile description values
            throttlesettings)
        add_executable(fuzz_${target} fuzz/fuzz_main.cpp)
        target_link_libraries(fuzz_${target} PRIVATE zt_policy ${zt_fuzz_libs})
        target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
        target_compile_definitions(fuzz_${target} PRIVATE ZT_FUZZ_TARGET="${target}")
    endforeach()
endif()
