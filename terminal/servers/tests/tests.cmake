# Tests of the device servers, one group per server.

# Device-server interfaces, the ZELServers lookup and registration scripts.
zel_com_server_library(zel_scan_sample_a SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_sample.cpp
  LIBS zelservers_common)
zel_com_server_library(zel_scan_sample_b SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_sample.cpp
  LIBS zelservers_common)
target_compile_definitions(zel_scan_sample_b PRIVATE SCAN_SAMPLE_B)

zel_add_test(NAME servers_lookup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lookup_test.cpp
  LIBS zelservers_common zel_testsupport LABELS servers h03
  ENV "ZEL_SCAN_A=$<TARGET_FILE:zel_scan_sample_a>;ZEL_SCAN_B=$<TARGET_FILE:zel_scan_sample_b>;ZEL_REGSVRCE=${ZEL_DEVICE_DIR}/regsvrce.exe")
add_dependencies(servers_lookup_test zel_scan_sample_a zel_scan_sample_b regsvrce)

# Terminal server (fennick) and console server (ZELConsole).
# Key path, screen model, the window end to end through regsvrce, consample
# and devctl, and a ThreadSanitizer run of the screen model and key queue.
zel_add_test(NAME servers_keypath_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/keypath_test.cpp
  LIBS fennick_core LABELS servers h10 TIMEOUT 30)
zel_add_test(NAME servers_console_model_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_model_test.cpp
  LIBS zelconsole_model zelconsole_config zel_testsupport LABELS servers h10 TIMEOUT 30)
# consample and devctl are tools defined later in the build; generator
# expressions and dependencies resolve them at generation time.
zel_add_test(NAME servers_console_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_e2e_test.cpp
  LIBS platform zelservers_common zel_testsupport LABELS servers h10 TIMEOUT 90
  ENV "ZEL_CONSAMPLE=$<TARGET_FILE:consample>;ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZELCE_SOUND=none")
add_dependencies(servers_console_e2e_test consample devctl regsvrce fennick zelconsole)

# The screen model and key path once more under ThreadSanitizer (which cannot
# share a process with the address sanitizer of ZEL_SANITIZE builds).
if(NOT ZEL_SANITIZE)
  set(_srv_dir ${PROJECT_SOURCE_DIR}/terminal/servers)
  add_executable(servers_console_race_tsan ${CMAKE_CURRENT_LIST_DIR}/console_race_test.cpp
    ${_srv_dir}/zelconsole/screen.cpp ${_srv_dir}/fennick/keypath.cpp)
  target_include_directories(servers_console_race_tsan PRIVATE ${_srv_dir}/zelconsole ${_srv_dir}/fennick)
  target_compile_options(servers_console_race_tsan PRIVATE -fsanitize=thread -O1 -g)
  target_link_options(servers_console_race_tsan PRIVATE -fsanitize=thread)
  target_link_libraries(servers_console_race_tsan PRIVATE Threads::Threads)
  add_test(NAME servers_console_race_tsan COMMAND servers_console_race_tsan)
  set_tests_properties(servers_console_race_tsan PROPERTIES LABELS "servers;h10" TIMEOUT 60
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 exitcode=66")
endif()

# The printer terminal's servers: printing, scanner and radio.
# pexlib against udi-sim, the scanner server brisken, the radio server
# norrup (fake vendor libraries, network namespaces).
foreach(fake MUDLL ORINOCO HHPRF)
  string(TOLOWER ${fake} _n)
  add_library(zel_fake_${_n} MODULE ${CMAKE_CURRENT_LIST_DIR}/fake_radio.cpp)
  target_compile_definitions(zel_fake_${_n} PRIVATE FAKE_${fake})
  set_target_properties(zel_fake_${_n} PROPERTIES CXX_VISIBILITY_PRESET hidden)
endforeach()

add_executable(norrup_probe ${CMAKE_CURRENT_LIST_DIR}/norrup_probe.cpp)
zel_test_code(norrup_probe)
target_link_libraries(norrup_probe PRIVATE zelservers_common platform)

set(_printer_env "UDI_SIM=$<TARGET_FILE:udi-sim>;DEVSIM=$<TARGET_FILE:devsim>;ZEL_REGSVRCE=${ZEL_DEVICE_DIR}/regsvrce.exe")

zel_add_test(NAME servers_pexlib_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pexlib_test.cpp
  LIBS pexlib zel_testsupport LABELS servers h14 ENV "${_printer_env}" TIMEOUT 60)
target_include_directories(servers_pexlib_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(servers_pexlib_test udi-sim)

# A scan travels to the driver one character a message, and the arbitrary
# E messages each make a dozen driver calls: two halves side by side. Both
# this and the radio test are CPU-bound (driver calls, not waits); their
# limit leaves room for a machine shared with other work.
zel_add_test(NAME servers_brisken_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/brisken_test.cpp
  LIBS zelservers_common zel_testsupport LABELS servers h14
  ENV "${_printer_env};BRISKEN_DLL=$<TARGET_FILE:brisken>" TIMEOUT 120 SHARDS 2)
target_include_directories(servers_brisken_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(servers_brisken_test udi-sim brisken regsvrce)

zel_add_test(NAME servers_norrup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/norrup_test.cpp
  LIBS zelservers_common zel_testsupport ${CMAKE_DL_LIBS} LABELS servers h14 h56
  ENV "${_printer_env};NORRUP_DLL=$<TARGET_FILE:norrup>;NORRUP_PROBE=$<TARGET_FILE:norrup_probe>;FAKE_MUDLL=$<TARGET_FILE:zel_fake_mudll>;FAKE_ORINOCO=$<TARGET_FILE:zel_fake_orinoco>;FAKE_HHPRF=$<TARGET_FILE:zel_fake_hhprf>"
  TIMEOUT 120 SHARDS 2)
target_include_directories(servers_norrup_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(servers_norrup_test norrup norrup_probe devsim regsvrce zel_fake_mudll zel_fake_orinoco zel_fake_hhprf)

# The soft keyboard (sorrel.dll) and the input-panel manager.
# The key table, hit testing and sticky keys without a window; then the
# library registered with regsvrce.exe, loaded by the manager and tapped
# through Qt's mouse events, with stand-in foreground and console windows,
# devctl's picture of the panel, and the real console and terminal servers
# taking key 151.
find_package(Qt6 COMPONENTS Widgets Test REQUIRED)
zel_add_test(NAME servers_sorrel_panel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sorrel_panel_test.cpp
  LIBS sorrel_core LABELS servers h15 TIMEOUT 30)
zel_add_test(NAME servers_sorrel_sip_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sorrel_sip_test.cpp
  LIBS platform zelservers_common zel_testsupport Qt6::Widgets Qt6::Test LABELS servers h15 TIMEOUT 90
  ENV "ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZELCE_SOUND=none")
add_dependencies(servers_sorrel_sip_test sorrel devctl regsvrce fennick zelconsole)
