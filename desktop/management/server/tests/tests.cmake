# Tests of the management server: the loader session engine and the whole
# engine against the real terminal-side load client on loopback, the
# automation object through gdbus on a private bus, and the load across
# network namespaces with booted simulated terminals.
set(_server_env "ZEL_SANCOR=$<TARGET_FILE:sancor>;ZEL_DEVREG=$<TARGET_FILE:devreg>")

zel_add_test(NAME sancor_loader_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loader_session_test.cpp
  LIBS sancor_engine zelloader_core zel_testsupport platform
  LABELS management h37 TIMEOUT 120)
target_include_directories(sancor_loader_session_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The automation object through gdbus on a bus of its own.
add_test(NAME sancor_automation_dbus_test
  COMMAND dbus-run-session -- ${CMAKE_CURRENT_LIST_DIR}/automation_dbus_test.sh $<TARGET_FILE:sancor>
    $<TARGET_FILE:devreg> ${CMAKE_CURRENT_LIST_DIR}/../sancor.Document.xml)
set_tests_properties(sancor_automation_dbus_test PROPERTIES LABELS "management;h37" TIMEOUT 240
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZEL_TEST_TIMEOUT=240;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")

zel_add_test(NAME sancor_server_engine_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_engine_test.cpp
  LIBS sancor_engine zelloader_core zel_testsupport platform
  LABELS management h37 TIMEOUT 120)
target_include_directories(sancor_server_engine_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The main window in-process: a log line longer than the window is wrapped
# and read whole without scrolling sideways.
zel_add_test(NAME sancor_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sancor_window_test.cpp
  LIBS sancor_app zel_testsupport platform
  LABELS management h59 h62 TIMEOUT 60)
zel_desktop_target(sancor_window_test)

# CSancorClient on a bus of its own, starting the real sancor.
add_executable(sancor_client_test ${CMAKE_CURRENT_LIST_DIR}/sancor_client_test.cpp)
zel_test_code(sancor_client_test)
target_link_libraries(sancor_client_test PRIVATE sancor_client zel_testsupport platform GTest::gtest Threads::Threads)
add_dependencies(sancor_client_test sancor)
add_test(NAME sancor_client_test COMMAND dbus-run-session -- $<TARGET_FILE:sancor_client_test>)
set_tests_properties(sancor_client_test PROPERTIES LABELS "management;h37" TIMEOUT 60
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZEL_SANCOR=$<TARGET_FILE:sancor>;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
# The same program with no session bus at all.
add_test(NAME sancor_client_no_bus_test
  COMMAND env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY $<TARGET_FILE:sancor_client_test>)
set_tests_properties(sancor_client_no_bus_test PROPERTIES LABELS "management;h51" TIMEOUT 60
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")

# sancor ends with its session bus: the README's example under
# dbus-run-session, run as written in a network namespace of the test's own.
add_test(NAME sancor_ends_with_its_bus_test
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/bus_gone_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}/README.md)
set_tests_properties(sancor_ends_with_its_bus_test PROPERTIES LABELS "management;h53;h58" TIMEOUT 120
  SKIP_RETURN_CODE 77
  ENVIRONMENT "ZEL_TEST_TIMEOUT=120;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")

# Group names that cannot be key names refused through gdbus, the store
# compared with devreg dump before and after.
add_test(NAME sancor_group_name_refusal_dbus_test
  COMMAND dbus-run-session -- ${CMAKE_CURRENT_LIST_DIR}/group_name_refusal_dbus_test.sh $<TARGET_FILE:sancor>
    $<TARGET_FILE:devreg>)
set_tests_properties(sancor_group_name_refusal_dbus_test PROPERTIES LABELS "management;h50" TIMEOUT 400
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZEL_TEST_TIMEOUT=400;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")

# Group names equal but for case outside ASCII, and a name that is not
# UTF-8, through gdbus; the store compared with devreg dump, also across a
# restart of the server.
add_test(NAME sancor_group_name_case_dbus_test
  COMMAND dbus-run-session -- ${CMAKE_CURRENT_LIST_DIR}/group_name_case_dbus_test.sh $<TARGET_FILE:sancor>
    $<TARGET_FILE:devreg>)
set_tests_properties(sancor_group_name_case_dbus_test PROPERTIES LABELS "management;h55" TIMEOUT 240
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZEL_TEST_TIMEOUT=240;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")

# A bad packet in the file transfer, on both sides: the server against a
# terminal scripted byte for byte, the load client against otapeer.
zel_add_test(NAME ota_bad_packet_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ota_bad_packet_test.cpp
  LIBS sancor_engine zelloader_core zel_testsupport platform
  LABELS management h52 TIMEOUT 180 ENV "OTAPEER=$<TARGET_FILE:otapeer>")
target_include_directories(ota_bad_packet_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(ota_bad_packet_test otapeer)

# The program's discovery listener in a network namespace of the test's
# own: damaged datagrams from a peer namespace, read back from sancor.log.
zel_add_test(NAME sancor_discovery_log_netns_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/discovery_log_netns_test.cpp
  LIBS zel_testsupport platform
  LABELS management h57 TIMEOUT 120 ENV "ZEL_SANCOR=$<TARGET_FILE:sancor>")
add_dependencies(sancor_discovery_log_netns_test sancor)

# Writes of the store that fail, answered as failed: sancor under a real
# file-size limit on a private bus in a network namespace of the test's own,
# called through gdbus, the store read with devreg; the start's first group
# and restart event under a limit too.
add_test(NAME sancor_store_write_failure_dbus_test
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/store_write_failure_dbus_test.sh $<TARGET_FILE:sancor> $<TARGET_FILE:devreg>)
set_tests_properties(sancor_store_write_failure_dbus_test PROPERTIES LABELS "management;h61" TIMEOUT 300
  SKIP_RETURN_CODE 77
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZEL_TEST_TIMEOUT=300;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
