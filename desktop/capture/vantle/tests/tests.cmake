# Tests of the VT and HP capture program: its key table and answerback
# builder, and the real view against inetutils telnetd (started per
# connection by socat on a free loopback port) running the committed host
# program data/vt_form_host.sh; its screen is checked against libvterm's
# reading of the same received bytes (tools/vtref's core).
find_package(Qt6 COMPONENTS Widgets Test REQUIRED)

zel_add_test(NAME vantle_tables_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vantle_tables_test.cpp
  LIBS vantle_lib zel_testsupport LABELS capture h40 TIMEOUT 60)
zel_desktop_target(vantle_tables_test)

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(VANTLE_VTERM QUIET vterm)
endif()
if(VANTLE_VTERM_FOUND)
  zel_add_test(NAME vantle_telnetd_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vantle_telnetd_test.cpp
    LIBS vantle_lib vtref_core zel_testsupport Qt6::Test LABELS capture h40 TIMEOUT 180)
  zel_desktop_target(vantle_telnetd_test)
  target_compile_definitions(vantle_telnetd_test PRIVATE VANTLE_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data")
  target_include_directories(vantle_telnetd_test PRIVATE ${PROJECT_SOURCE_DIR}/desktop/capture/shell/tests)

  zel_add_test(NAME vantle_receive_dump_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vantle_receive_dump_test.cpp
    LIBS vantle_lib vtref_core LABELS capture h40 TIMEOUT 60)
  zel_desktop_target(vantle_receive_dump_test)
endif()

# The Session commands' prompts (status-bar text and tool tip) in the real
# program.
zel_add_test(NAME vantle_command_prompts_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vantle_command_prompts_test.cpp
  LIBS vantle_lib zel_testsupport Qt6::Test LABELS capture h57 TIMEOUT 60)
zel_desktop_target(vantle_command_prompts_test)
target_include_directories(vantle_command_prompts_test PRIVATE ${PROJECT_SOURCE_DIR}/desktop/capture/shell/tests)
