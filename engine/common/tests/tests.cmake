# Tests of the host session engine's common part, one group per behaviour.

# TIP codec, the in-process link and the debug log.
zel_add_test(NAME engine_tip_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tip_test.cpp
  LIBS engine_common LABELS engine h05)
zel_add_test(NAME engine_port_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/port_test.cpp
  LIBS engine_common LABELS engine h05)
zel_add_test(NAME engine_dblog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dblog_test.cpp
  LIBS engine_common zel_testsupport LABELS engine h05 h63)

# The configuration record and loader, and the terminal set-up.
zel_add_test(NAME engine_cfg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cfg_test.cpp
  LIBS engine_common LABELS engine h06 h59 h62)
zel_add_test(NAME engine_setup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_test.cpp
  LIBS engine_common LABELS engine h06)
zel_add_test(NAME engine_text_stream_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_stream_test.cpp
  LIBS engine_common LABELS engine h60)

# Telnet client, NEW-ENVIRON files and the desktop build's own connection.
zel_add_test(NAME engine_telnet_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/telnet_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tnenv_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tn_socket_test.cpp
  LIBS engine_common LABELS engine h07 TIMEOUT 60)

# The client against real servers on loopback (hercules, inetutils telnetd),
# with a tshark dissection of the hercules session. Skipped (77) when a
# server program is not installed; scripts/deps.sh installs them.
add_test(NAME engine_telnet_real_servers
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/telnet_real_servers.sh $<TARGET_FILE:engtool>)
set_tests_properties(engine_telnet_real_servers PROPERTIES
  LABELS "engine;h07" TIMEOUT 300 SKIP_RETURN_CODE 77 ENVIRONMENT "ZEL_TEST_TIMEOUT=300")

# Screen-update generator, extended commands and the screen-format loader.
zel_add_test(NAME engine_stp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stp_test.cpp
  LIBS engine_common LABELS engine h08)
zel_add_test(NAME engine_ext_cmd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ext_cmd_test.cpp
  LIBS engine_common LABELS engine h08)
zel_add_test(NAME engine_tsf_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tsf_test.cpp
  LIBS engine_common LABELS engine h08)
# Speed of the screen-update generator (run by hand, not a test).
find_package(benchmark QUIET)
if(benchmark_FOUND AND ZEL_BENCHMARKS)
  add_executable(bench_stp ${CMAKE_CURRENT_LIST_DIR}/bench_stp.cpp)
  target_link_libraries(bench_stp PRIVATE engine_common benchmark::benchmark)
endif()
# engtool: the frames of a screen change, and the dump of a screen format.
add_test(NAME engtool_stp COMMAND engtool stp ${CMAKE_CURRENT_LIST_DIR}/data/stp_old.txt
  ${CMAKE_CURRENT_LIST_DIR}/data/stp_new.txt --fw 782 --field 5,12,2,2)
set_tests_properties(engtool_stp PROPERTIES LABELS "engine;h08" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "^P put-text row=5 col=12 attr=0 bytes=8 chars=29 \"2_       -+\"\nG get-field row=5 col=12 len=2 flags=2 \"\"\n18 bytes\n$")
add_test(NAME engtool_tsf COMMAND engtool tsf ${CMAKE_CURRENT_LIST_DIR}/data/sample.tsf --detail 0)
set_tests_properties(engtool_tsf PROPERTIES LABELS "engine;h08" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "2 screens.*screen 1: rules=1 pages=1 x=0 at offset 262.*detail slot: screen 0.*filters 1@15 0@0.*tfd 0: .* filter=52")

# Script interpreter, decode settings, scan map and edit, host printing.
zel_add_test(NAME engine_dialog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialog_test.cpp
  LIBS engine_common LABELS engine h09 h63)
zel_add_test(NAME engine_decode_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_test.cpp
  LIBS engine_common LABELS engine h09)
zel_add_test(NAME engine_scanedit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scanedit_test.cpp
  LIBS engine_common LABELS engine h09)
zel_add_test(NAME engine_hprint_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hprint_test.cpp
  LIBS engine_common LABELS engine h09)
zel_add_test(NAME engine_script_scan_print_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_scan_print_fuzz_test.cpp
  LIBS engine_common LABELS engine h09 TIMEOUT 60)
# Captured-screen files (.scn): write, read back, cutting rules, malformed
# entries and arbitrary bytes.
zel_add_test(NAME engine_scn_codec_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scn_codec_test.cpp
  LIBS engine_common LABELS engine e3270 h24 capture h39)
