# Tests of the 5250 capture program: its key table, the Special Keys
# dialog, the field attributes and the cut of a capture's rows, and the real
# view against host5250 playing a committed sign-on scenario.
find_package(Qt6 COMPONENTS Widgets Test REQUIRED)

zel_add_test(NAME rondel_view_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rondel_view_test.cpp
  LIBS rondel_lib zel_testsupport Qt6::Test LABELS capture h40 h51 TIMEOUT 120)
zel_desktop_target(rondel_view_test)
target_include_directories(rondel_view_test PRIVATE ${PROJECT_SOURCE_DIR}/desktop/capture/shell/tests)

zel_add_test(NAME rondel_host5250_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rondel_host5250_test.cpp
  LIBS rondel_lib zel_testsupport Qt6::Test LABELS capture h40 TIMEOUT 120
  ENV "HOST5250=$<TARGET_FILE:host5250>"
      "HOST5250_SCENARIOS=${PROJECT_SOURCE_DIR}/tools/host5250/scenarios")
zel_desktop_target(rondel_host5250_test)
target_include_directories(rondel_host5250_test PRIVATE
  ${PROJECT_SOURCE_DIR}/desktop/capture/shell/tests ${PROJECT_SOURCE_DIR}/engine/5250/tests)
add_dependencies(rondel_host5250_test host5250)
