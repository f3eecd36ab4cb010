# Tests of the 3270 capture program: its key and pane tables, and the real
# view against host3270 playing a committed scenario whose screen is the
# hand-written capture in data/capture.scn.
find_package(Qt6 COMPONENTS Widgets Test REQUIRED)

zel_add_test(NAME tessike_host3270_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tessike_host3270_test.cpp
  LIBS tessike_lib zel_testsupport Qt6::Test LABELS capture h39 TIMEOUT 120
  ENV "HOST3270=$<TARGET_FILE:host3270>")
zel_desktop_target(tessike_host3270_test)
target_compile_definitions(tessike_host3270_test PRIVATE TESSIKE_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data")
target_include_directories(tessike_host3270_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/devctl/tests
  ${PROJECT_SOURCE_DIR}/desktop/common/tests ${PROJECT_SOURCE_DIR}/desktop/capture/shell/tests ${PROJECT_SOURCE_DIR}/engine/5250/tests)
add_dependencies(tessike_host3270_test host3270)
