# Tests of the 5250 emulation, one group per behaviour.

# EBCDIC tables, the 5250 workstation and its TN5250 records.
zel_add_test(NAME e5250_ebcdic_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ebcdic_test.cpp
  LIBS engine_ebcdic LABELS e5250 h16)
target_include_directories(e5250_ebcdic_test PRIVATE ${CMAKE_SOURCE_DIR}/engine/common/tests)
zel_add_test(NAME e5250_p52_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/p52_test.cpp
  LIBS engine_5250 LABELS e5250 h16)
target_include_directories(e5250_p52_test PRIVATE ${CMAKE_SOURCE_DIR}/engine/common/tests)
zel_add_test(NAME e5250_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/p52_fuzz_test.cpp
  LIBS engine_5250 LABELS e5250 h16 TIMEOUT 60)
# The committed tables are what the generator writes today.
add_test(NAME e5250_ebcdic_tables_current
  COMMAND ${CMAKE_COMMAND} -DGEN=$<TARGET_FILE:ebcgen> -DOUT=${CMAKE_CURRENT_BINARY_DIR}/ebc_tables.cpp
          -DREF=${CMAKE_SOURCE_DIR}/engine/common/ebcdic/ebc_tables.cpp
          -P ${CMAKE_SOURCE_DIR}/engine/5250/gen/compare_generated.cmake)
set_tests_properties(e5250_ebcdic_tables_current PROPERTIES LABELS "e5250;h16" TIMEOUT 60)
# The recorded loopback session, decoded by tshark's TN5250 dissector.
zel_add_test(NAME e5250_wire_session
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/p52_wire_session.cpp
  LIBS engine_5250 LABELS e5250 h16 TIMEOUT 30)
add_test(NAME e5250_wire_tshark
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tn5250_wire_tshark.sh $<TARGET_FILE:e5250_wire_session>)
set_tests_properties(e5250_wire_tshark PROPERTIES LABELS "e5250;h16" TIMEOUT 300 SKIP_RETURN_CODE 77
  ENVIRONMENT "ZEL_TEST_TIMEOUT=300")
# engtool 5250 replay of a small recorded sign-on stream: the screen text,
# the field's underline, the format table and the host screen copy.
add_test(NAME e5250_engtool_replay COMMAND engtool 5250 replay ${CMAKE_CURRENT_LIST_DIR}/signon.rec)
set_tests_properties(e5250_engtool_replay PROPERTIES LABELS "e5250;h16" TIMEOUT 20
    PASS_REGULAR_EXPRESSION "record 2: negative response 10030101.*cursor row 3 col 13.* 1 \\|  SIGN ON .*\\| nnhhhhhhhn.* 3 \\| User .*\\| nnnnnnnnnnnnuuuuuuuuuun.*ftb\\[0\\] ffw=4000 fcw=0000 row=3 col=13 len=10.*cps: size=1920 ysz=24 xsz=80 nif=1 cif=0.*field 0: fy=2 fx=12 fsz=10 flg=05")
# The emulation against tools/host5250: one test per scenario; each starts
# host5250 on a free loopback port and plays the terminal at record level
# through the product's telnet client.
add_executable(e5250_host_driver ${CMAKE_CURRENT_LIST_DIR}/p52_host_driver.cpp)
zel_test_code(e5250_host_driver)
target_include_directories(e5250_host_driver PRIVATE ${CMAKE_SOURCE_DIR}/engine/common/tests)
target_link_libraries(e5250_host_driver PRIVATE engine_5250 GTest::gtest GTest::gtest_main Threads::Threads)
add_dependencies(e5250_host_driver host5250)
foreach(scn signon sysreq write-error-code help attention query clear-unit-alternate segments iac new-environ
            thick-e2e)
  string(REPLACE "-" "_" tname ${scn})
  add_test(NAME e5250_host_${tname}
           COMMAND e5250_host_driver --gtest_filter=Scenarios/HostScenario.Plays/${tname})
  set_tests_properties(e5250_host_${tname} PROPERTIES LABELS "e5250;h16" TIMEOUT 60
      ENVIRONMENT "HOST5250=$<TARGET_FILE:host5250>;HOST5250_SCENARIOS=${CMAKE_SOURCE_DIR}/tools/host5250/scenarios;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
endforeach()

# The 5250 keyboard, the tiling, and the session hooks against host5250.
# The session hooks are driven like the terminal core drives them.
zel_add_test(NAME e5250_kbd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/p52_kbd_test.cpp
  LIBS engine_5250 LABELS e5250 h17)
target_include_directories(e5250_kbd_test PRIVATE ${CMAKE_SOURCE_DIR}/engine/common/tests)
zel_add_test(NAME e5250_sess_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sess52_test.cpp
  LIBS engine_5250 LABELS e5250 h17 TIMEOUT 60
  ENV "HOST5250=$<TARGET_FILE:host5250>" "HOST5250_SCENARIOS=${CMAKE_SOURCE_DIR}/tools/host5250/scenarios")
target_include_directories(e5250_sess_test PRIVATE ${CMAKE_SOURCE_DIR}/engine/common/tests)
add_dependencies(e5250_sess_test host5250)
# Speed of the session (run by hand, not a test): HOST5250=<path> bench_5250.
find_package(benchmark QUIET)
if(benchmark_FOUND AND ZEL_BENCHMARKS)
  add_executable(bench_5250 ${CMAKE_CURRENT_LIST_DIR}/bench_5250.cpp)
  target_include_directories(bench_5250 PRIVATE ${CMAKE_SOURCE_DIR}/engine/common/tests)
  target_link_libraries(bench_5250 PRIVATE engine_5250 benchmark::benchmark)
endif()

# The 5250 screen formatter at run time and the 5250 script verbs.
# The end-to-end case drives the session hooks against tools/host5250.
zel_add_test(NAME e5250_tsf_script_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tsf52_script_test.cpp
  LIBS engine_5250 LABELS e5250 h18 TIMEOUT 60
  ENV "HOST5250=$<TARGET_FILE:host5250>" "HOST5250_SCENARIOS=${CMAKE_SOURCE_DIR}/tools/host5250/scenarios")
target_include_directories(e5250_tsf_script_test PRIVATE ${CMAKE_SOURCE_DIR}/engine/common/tests)
add_dependencies(e5250_tsf_script_test host5250)

# Trace lines of the terminal input with their values, read from the log of
# a session against tools/host5250.
zel_add_test(NAME e5250_input_trace_lines_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sess52_trace_lines_test.cpp
  LIBS engine_5250 LABELS e5250 h57 TIMEOUT 60
  ENV "HOST5250=$<TARGET_FILE:host5250>" "HOST5250_SCENARIOS=${CMAKE_SOURCE_DIR}/tools/host5250/scenarios")
target_include_directories(e5250_input_trace_lines_test PRIVATE ${CMAKE_SOURCE_DIR}/engine/common/tests)
add_dependencies(e5250_input_trace_lines_test host5250)
