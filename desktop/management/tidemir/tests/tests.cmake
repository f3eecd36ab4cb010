# Tests of the management control: its rules as tables, and the control
# itself in-process against the real sancor on a bus of its own.
zel_add_test(NAME tidemir_view_rules_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_rules_test.cpp
  LIBS tidemir LABELS management desktop h38 TIMEOUT 60)

# The control and the configuration manager's dialog against the real
# sancor, which the control starts on the test's own session bus.
find_package(Qt6 COMPONENTS Test REQUIRED)
add_executable(tidemir_control_test ${CMAKE_CURRENT_LIST_DIR}/tidemir_control_test.cpp)
zel_test_code(tidemir_control_test)
target_link_libraries(tidemir_control_test PRIVATE tidemir corvala_lib zel_testsupport Qt6::Test GTest::gtest
  Threads::Threads)
zel_desktop_target(tidemir_control_test)
target_include_directories(tidemir_control_test PRIVATE ${PROJECT_SOURCE_DIR}/desktop/management/server/tests)
add_dependencies(tidemir_control_test sancor)
add_test(NAME tidemir_control_test COMMAND dbus-run-session -- $<TARGET_FILE:tidemir_control_test>
  --gtest_filter=-TidemirStoreErrors.*:TidemirTreeLabels.*:TidemirGroupNameCase.*:TidemirNoBus.*:TidemirStoreWriteFailures.*)
set_tests_properties(tidemir_control_test PROPERTIES LABELS "management;desktop;h38" TIMEOUT 120
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZEL_SANCOR=$<TARGET_FILE:sancor>;ZEL_BUILD_DIR=${CMAKE_BINARY_DIR};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
# The store's failures in the control: an unreadable store, a refused name.
add_test(NAME tidemir_store_errors_test COMMAND dbus-run-session -- $<TARGET_FILE:tidemir_control_test>
  --gtest_filter=TidemirStoreErrors.*)
set_tests_properties(tidemir_store_errors_test PROPERTIES LABELS "management;desktop;h50" TIMEOUT 120
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZEL_SANCOR=$<TARGET_FILE:sancor>;ZEL_BUILD_DIR=${CMAKE_BINARY_DIR};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
# The tree's labels whole with the longest names the store allows.
add_test(NAME tidemir_tree_labels_test COMMAND dbus-run-session -- $<TARGET_FILE:tidemir_control_test>
  --gtest_filter=TidemirTreeLabels.*)
set_tests_properties(tidemir_tree_labels_test PROPERTIES LABELS "management;desktop;h51" TIMEOUT 120
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZEL_SANCOR=$<TARGET_FILE:sancor>;ZEL_BUILD_DIR=${CMAKE_BINARY_DIR};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
# Group names equal but for case outside ASCII refused as duplicates.
add_test(NAME tidemir_group_name_case_test COMMAND dbus-run-session -- $<TARGET_FILE:tidemir_control_test>
  --gtest_filter=TidemirGroupNameCase.*)
set_tests_properties(tidemir_group_name_case_test PROPERTIES LABELS "management;desktop;h55" TIMEOUT 120
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZEL_TEST_TIMEOUT=120;ZEL_SANCOR=$<TARGET_FILE:sancor>;ZEL_BUILD_DIR=${CMAKE_BINARY_DIR};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
# With no session bus at all: the configuration manager's dialog is not left
# open after the control's box.
add_test(NAME tidemir_no_bus_dialog_test
  COMMAND env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY $<TARGET_FILE:tidemir_control_test>
  --gtest_filter=TidemirNoBus.*)
set_tests_properties(tidemir_no_bus_dialog_test PROPERTIES LABELS "management;desktop;h56" TIMEOUT 120
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZEL_SANCOR=$<TARGET_FILE:sancor>;ZEL_BUILD_DIR=${CMAKE_BINARY_DIR};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
# Changes the server's store could not write (sancor under a file-size
# limit): each told in the control's box, none kept. In a network namespace
# of the test's own, since turning the server's Active on runs its check for
# another server (a broadcast); skipped without root, who may make one.
add_test(NAME tidemir_store_write_failure_test
  COMMAND sh -c "unshare -n true 2>/dev/null || { echo 'skipped: no network namespace can be made here (needs root)'; exit 77; }; exec unshare -n -- dbus-run-session -- \"$@\""
    sh $<TARGET_FILE:tidemir_control_test> --gtest_filter=TidemirStoreWriteFailures.*)
set_tests_properties(tidemir_store_write_failure_test PROPERTIES LABELS "management;desktop;h61" TIMEOUT 180
  SKIP_RETURN_CODE 77
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZEL_TEST_TIMEOUT=180;ZEL_SANCOR=$<TARGET_FILE:sancor>;ZEL_BUILD_DIR=${CMAKE_BINARY_DIR};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
