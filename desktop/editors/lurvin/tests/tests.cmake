# Tests of the decode-settings editor: the option table and its files
# (checked against the hand-held engine's reader, engtool sdc), the program's
# windows driven in-process, files opened and saved in them, and the
# demonstration script.
find_package(Qt6 COMPONENTS Widgets Test REQUIRED)
set(LURVIN_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

zel_add_test(NAME lurvin_decode_table_test
  SOURCES ${LURVIN_TEST_DIR}/decode_table_test.cpp
  LIBS lurvin_table zel_testsupport LABELS desktop h44 h60 h63 TIMEOUT 120
  ENV "ENGTOOL=$<TARGET_FILE:engtool>")
add_dependencies(lurvin_decode_table_test engtool)

# Tests that run the program's windows in-process.
function(lurvin_window_test name source)
  zel_add_test(NAME ${name} SOURCES ${LURVIN_TEST_DIR}/${source}
    LIBS lurvin_lib zel_testsupport Qt6::Test ${ARGN} TIMEOUT 120
    ENV "ENGTOOL=$<TARGET_FILE:engtool>")
  zel_desktop_target(${name})
  add_dependencies(${name} engtool)
endfunction()

lurvin_window_test(lurvin_windows_test lurvin_windows_test.cpp LABELS desktop h44 h62)
# It also checks that a document nobody changed closes without a question.
set_property(TEST lurvin_windows_test APPEND PROPERTY LABELS h51)

# Files as a site writes them, opened and saved in the real editor and read
# by the engine before and after.
lurvin_window_test(lurvin_decode_settings_round_trip_test decode_settings_round_trip_test.cpp LABELS desktop h60 h62 h63)

# The demonstration, start to end: the saved file read by the engine.
zel_demo_test(NAME lurvin_decode_settings_demo
  COMMAND desktop/editors/demo/decode_settings_demo.sh @BUILD@ @OUT@ OUT_DIR decode_settings_demo
  PROPERTIES LABELS "desktop;h44" TIMEOUT 120)
