# Crowds of clients against the real server: the fleet shared by the hostile-client
# test and the soak driver, the driver itself (scripts/soak.sh runs it for longer),
# and a one-minute soak in the ordinary run.
add_library(zt_fleet STATIC fleet/fleet.cpp fleet/fleet.h)
target_include_directories(zt_fleet PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/fleet)
target_link_libraries(zt_fleet PUBLIC zt_policy zt_shared Qt6::Network)

add_executable(zt-soak soak/zt-soak.cpp)
target_link_libraries(zt-soak PRIVATE zt_policy zt_fleet testsupport QCoro6::Core)
add_dependencies(zt-soak zt-server zt-sim)
set(soak_timeout 240)
set(soak_growth 1024)
if(ZT_SANITIZE)
    set(soak_timeout 720)
    # AddressSanitizer's allocator keeps memory of its own (size-class caches,
    # shadow memory), so the resident size says little about the server there;
    # LeakSanitizer looks for leaks instead.
    set(soak_growth 16384)
endif()
add_test(NAME soak_short COMMAND zt-soak --minutes 1 --cycle 20 --max-growth-kib ${soak_growth})
set_tests_properties(soak_short PROPERTIES TIMEOUT ${soak_timeout} RESOURCE_LOCK zt_tcp_ports
    ENVIRONMENT "ZT_PORT_DEFAULTS=0;ZT_BIN_DIR=${CMAKE_BINARY_DIR}/bin;${zt_sanitizer_env}")

zt_add_test(tst_hostile LIBS zt_fleet TCP_PORTS TIMEOUT 300)
add_dependencies(tst_hostile zt-server zt-sim)

# Both measure the server's resident size: AddressSanitizer must not hold freed
# memory back (its quarantine would count as growth).
if(ZT_SANITIZE)
    set_property(TEST soak_short tst_hostile APPEND PROPERTY ENVIRONMENT
        "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:verify_asan_link_order=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0")
endif()
