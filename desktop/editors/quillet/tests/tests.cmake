# Tests of the script editor quillet (labels desktop h43).

# The file form, the checks and the round trip through the engine's script
# interpreter, without windows.
zel_add_test(NAME quillet_script_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_file_test.cpp
  LIBS quillet_script engine_common LABELS desktop h43 TIMEOUT 60)
target_include_directories(quillet_script_file_test PRIVATE ${PROJECT_SOURCE_DIR}/engine/common/tests)

# The reader under arbitrary input.
zel_add_test(NAME quillet_script_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_fuzz_test.cpp
  LIBS quillet_script LABELS desktop h43 TIMEOUT 120)

# The real window in this process (QTest, offscreen).
zel_add_test(NAME quillet_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quillet_window_test.cpp
  LIBS quillet_ui zel_testsupport Qt6::Test LABELS desktop h43 TIMEOUT 120)
target_include_directories(quillet_window_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../demo)
zel_desktop_target(quillet_window_test)
