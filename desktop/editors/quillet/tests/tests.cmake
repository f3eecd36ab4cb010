# Tests of the script editor quillet: the script file, its reader, the real
# window, and the files it keeps as they were read.

# The file form, the checks and the round trip through the engine's script
# interpreter, without windows.
zel_add_test(NAME quillet_script_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_file_test.cpp
  LIBS quillet_script engine_common LABELS desktop h43 h51 h61 h63 TIMEOUT 60)
target_include_directories(quillet_script_file_test PRIVATE ${PROJECT_SOURCE_DIR}/engine/common/tests)
target_compile_definitions(quillet_script_file_test PRIVATE
  SHIPPED_HOME="${PROJECT_SOURCE_DIR}/desktop/config/home")

# The reader under arbitrary input.
zel_add_test(NAME quillet_script_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_fuzz_test.cpp
  LIBS quillet_script engine_common LABELS desktop h43 h61 h63 TIMEOUT 120)

# The real window in this process (QTest, offscreen).
zel_add_test(NAME quillet_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quillet_window_test.cpp
  LIBS quillet_ui zel_testsupport Qt6::Test LABELS desktop h43 h62 TIMEOUT 120)
target_include_directories(quillet_window_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../demo)
zel_desktop_target(quillet_window_test)
# The main window's layout alone: the lists fill it, whole rows.
zel_test_part(PARENT quillet_window_test NAME quillet_layout_test
  FILTER QuilletWindow.TheListsFillTheWindowAndTheCommandListShowsWholeRows TIMEOUT 60 LABELS desktop h58)

# Scripts written by hand opened in the real window and saved with nothing
# and with one thing changed, read by the terminal's interpreter (engtool)
# before and after.
zel_add_test(NAME quillet_script_file_round_trip_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_file_round_trip_test.cpp
  LIBS quillet_ui zel_testsupport Qt6::Test LABELS desktop h60 h61 h62 h63 TIMEOUT 120
  ENV "ENGTOOL=$<TARGET_FILE:engtool>")
target_include_directories(quillet_script_file_round_trip_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../demo)
zel_desktop_target(quillet_script_file_round_trip_test)
add_dependencies(quillet_script_file_round_trip_test engtool)

# A sign-on script made in the window, run by ZELCE5250.exe in thick mode
# against host5250 on loopback.
zel_add_test(NAME quillet_signon_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quillet_signon_e2e_test.cpp
  LIBS quillet_ui zel_testsupport Qt6::Test LABELS desktop h43 e2e TIMEOUT 150
  ENV "ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZEL_STUBDEV=$<TARGET_FILE:zel_stubdev>;ZELCE_SOUND=none;HOST5250=$<TARGET_FILE:host5250>;HOST5250_SCENARIOS=${PROJECT_SOURCE_DIR}/tools/host5250/scenarios")
target_include_directories(quillet_signon_e2e_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../demo ${PROJECT_SOURCE_DIR}/terminal/core/tests)
zel_desktop_target(quillet_signon_e2e_test)
add_dependencies(quillet_signon_e2e_test zelce5250 fennick zelconsole zel_stubdev devctl regsvrce host5250)

# The demonstration's round trip: the script of every kind built in the
# window equals the expected file, and engtool runs it with the expected
# traces in both dialects (the end-to-end step is the test above).
zel_demo_test(NAME quillet_roundtrip_demo
  COMMAND desktop/editors/demo/script-roundtrip.sh @BUILD@ @OUT@ OUT_DIR roundtrip-demo PROPERTIES LABELS "desktop;h43" TIMEOUT 120
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUILLET_SKIP_E2E=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
