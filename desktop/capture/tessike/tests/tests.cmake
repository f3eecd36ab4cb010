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
target_include_directories(tessike_host3270_test PRIVATE ${PROJECT_SOURCE_DIR}/desktop/capture/shell/tests
  ${PROJECT_SOURCE_DIR}/engine/5250/tests)
add_dependencies(tessike_host3270_test host3270)
# The program's trace lines at debug level 11, read from its log after a
# real session against host3270: received blocks with their dumps, sends,
# keys, paints and the LU session's close.
zel_add_test(NAME tessike_trace_lines_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tessike_trace_lines_test.cpp
  LIBS tessike_lib zel_testsupport Qt6::Test LABELS capture h57 TIMEOUT 120
  ENV "HOST3270=$<TARGET_FILE:host3270>")
zel_desktop_target(tessike_trace_lines_test)
target_include_directories(tessike_trace_lines_test PRIVATE ${PROJECT_SOURCE_DIR}/desktop/capture/shell/tests
  ${PROJECT_SOURCE_DIR}/engine/5250/tests ${PROJECT_SOURCE_DIR}/engine/common/tests)
add_dependencies(tessike_trace_lines_test host3270)
