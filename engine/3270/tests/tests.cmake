# The test support headers of the engines, which the session's tests share.
set(_e3270_test_incs ${CMAKE_SOURCE_DIR}/engine/common/tests ${CMAKE_SOURCE_DIR}/engine/5250/tests)
# The recording terminal side (term_recorder.cpp), linked whole into the test
# programs that link the session's library without the terminal's own: the
# script verbs' object refers to the terminal side, and a linker may take
# that object in for any of the definitions it holds.
add_library(e3270_term_recorder OBJECT ${CMAKE_CURRENT_LIST_DIR}/term_recorder.cpp)
zel_test_code(e3270_term_recorder)
target_link_libraries(e3270_term_recorder PRIVATE engine_3270 GTest::gtest)
target_include_directories(e3270_term_recorder PRIVATE ${_e3270_test_incs})

# The 3270 data stream and field model.
zel_add_test(NAME e3270_ds_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ds3270_test.cpp
  LIBS engine_3270 e3270_term_recorder LABELS e3270 h22)
# A field that runs past the last cell goes on at cell 0 (typing, the
# read-modified collection, Erase All Unprotected, tab and erase-EOF).
add_test(NAME e3270_ds_field_wrap COMMAND e3270_ds_test --gtest_filter=*LastCell*)
set_tests_properties(e3270_ds_field_wrap PROPERTIES LABELS "e3270;h52" TIMEOUT 20)
# Fields at the end of the buffer: a field whose only cell is the last one
# keeps its attribute and is read, typed into and erased like any other.
add_test(NAME e3270_ds_buffer_end COMMAND e3270_ds_test --gtest_filter=*BufferEnd*)
set_tests_properties(e3270_ds_buffer_end PROPERTIES LABELS "e3270;h55" TIMEOUT 20)
# The same against host3270: the session's script types at cell 0 and
# across the last cell, host3270 checks the records and the buffer.
add_test(NAME e3270_engtool_field_wrap
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/engtool_field_wrap_host3270.sh $<TARGET_FILE:engtool> $<TARGET_FILE:host3270>
          ${CMAKE_SOURCE_DIR}/tools/host3270/scenarios ${CMAKE_CURRENT_LIST_DIR}/data)
set_tests_properties(e3270_engtool_field_wrap PROPERTIES LABELS "e3270;h52" TIMEOUT 120 ENVIRONMENT "ZEL_TEST_TIMEOUT=120")
# engtool 3270 replay: the protected field with ABC and the input field that
# runs to the end of the buffer, the cursor after IC; typing and Enter.
add_test(NAME e3270_engtool_replay COMMAND engtool 3270 replay ${CMAKE_CURRENT_LIST_DIR}/ew_fields.hex)
set_tests_properties(e3270_engtool_replay PROPERTIES LABELS "e3270;h22" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "record 1: 13 bytes, status 0000\n pmax=1920 ymax=24 xmax=80 state=05 wcc=C3\n aid=60 flag=00 cpos=5 bpos=5\n fmax=1 fcur=0\n  fld=0 pos=5 siz=1914 attr=40\n ABC  ")
add_test(NAME e3270_engtool_replay_key COMMAND engtool 3270 replay ${CMAKE_CURRENT_LIST_DIR}/ew_fields.hex --type XY --key enter)
set_tests_properties(e3270_engtool_replay_key PROPERTIES LABELS "e3270;h22" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "key enter: send=1 inbound: 7D 40 C7 11 40 C5 E7 E8\n pmax=1920 ymax=24 xmax=80 state=05 wcc=C3\n aid=7D flag=07 cpos=7")
# The data stream against s3270, record by record (host3270 carries the
# records; intended differences in s3270_whitelist.txt). Two halves, so that
# they run side by side.
set(_e3270_diff_env "HOST3270=$<TARGET_FILE:host3270>" "HOST3270_SCENARIOS=${CMAKE_SOURCE_DIR}/tools/host3270/scenarios"
    "E3270_WHITELIST=${CMAKE_CURRENT_LIST_DIR}/s3270_whitelist.txt")
zel_add_test(NAME e3270_s3270_diff_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ds3270_s3270_diff_test.cpp
  LIBS engine_3270 e3270_term_recorder host3270_core LABELS e3270 h22 h52 TIMEOUT 120
  ENV ${_e3270_diff_env} "GTEST_FILTER=*FirstHalf*")
add_test(NAME e3270_s3270_diff_rest COMMAND e3270_s3270_diff_test --gtest_filter=-*FirstHalf*:*ComparedToTheEnd*:*EndOfTheBuffer*)
set_tests_properties(e3270_s3270_diff_rest PROPERTIES LABELS "e3270;h22;h52" TIMEOUT 120
    ENVIRONMENT "${_e3270_diff_env};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
# Seeds whose records cannot part the two screens: compared to their end.
add_test(NAME e3270_s3270_diff_to_the_end COMMAND e3270_s3270_diff_test --gtest_filter=*ComparedToTheEnd*)
set_tests_properties(e3270_s3270_diff_to_the_end PROPERTIES LABELS "e3270;h23;h52" TIMEOUT 120
    ENVIRONMENT "${_e3270_diff_env};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
# Fields at the end of the buffer against s3270, every reply compared (the
# limit twice as long in the sanitizer build, as for zel_add_test).
set(_e3270_end_limit 120)
zel_scale_timeout(_e3270_end_limit)
add_test(NAME e3270_s3270_diff_buffer_end COMMAND e3270_s3270_diff_test --gtest_filter=*EndOfTheBuffer*)
set_tests_properties(e3270_s3270_diff_buffer_end PROPERTIES LABELS "e3270;h55" TIMEOUT ${_e3270_end_limit}
    ENVIRONMENT "${_e3270_diff_env};ZEL_TEST_TIMEOUT=${_e3270_end_limit};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
add_dependencies(e3270_s3270_diff_test host3270)
# Arbitrary records and keys (run under the sanitizers in the asan build).
zel_add_test(NAME e3270_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ds3270_fuzz_test.cpp
  LIBS engine_3270 e3270_term_recorder LABELS e3270 h22 TIMEOUT 60)
add_test(NAME e3270_fuzz_buffer_end COMMAND e3270_fuzz_test --gtest_filter=*BufferEnd*)
set_tests_properties(e3270_fuzz_buffer_end PROPERTIES LABELS "e3270;h55" TIMEOUT ${_e3270_end_limit})
# engtool 3270 replay of a recorded TN3270E telnet stream: the headers come
# off once DEVICE-TYPE IS was seen, BIND-IMAGE carries no screen data, a
# doubled IAC is one data byte FF.
add_test(NAME e3270_engtool_replay_stream
  COMMAND sh -c "printf '\\377\\375\\050\\377\\372\\050\\002\\004IBM-3278-2\\001HOST\\377\\360\\003\\000\\000\\000\\001\\061\\377\\357\\000\\000\\000\\000\\002\\365\\303\\301\\377\\377\\302\\023\\377\\357' > e3270_stream_$$.bin && $<TARGET_FILE:engtool> 3270 replay e3270_stream_$$.bin; r=$?; rm -f e3270_stream_$$.bin; exit $r")
set_tests_properties(e3270_engtool_replay_stream PROPERTIES LABELS "e3270;h22" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "record 1: TN3270E BIND-IMAGE seq 0001\nrecord 2: TN3270E 3270-DATA seq 0002\nrecord 2: 6 bytes, status 0000\n.*cpos=3 bpos=3\n.*\nA.B ")

# The LU session over TN3270 and TN3270E against host3270 (start-up
# sequence, send rules, Read commands, TN3270E headers, short records, the
# host's close).
set(_e3270_host_env "HOST3270=$<TARGET_FILE:host3270>" "HOST3270_SCENARIOS=${CMAKE_SOURCE_DIR}/tools/host3270/scenarios")
zel_add_test(NAME e3270_lu_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lu_session_test.cpp
  LIBS engine_3270 e3270_term_recorder LABELS e3270 h23 TIMEOUT 120 ENV ${_e3270_host_env})
target_include_directories(e3270_lu_session_test PRIVATE ${_e3270_test_incs})
add_dependencies(e3270_lu_session_test host3270)
# The session hooks played like the terminal core plays them, with a
# recording terminal side (term_recorder.cpp): attach exchange, automatic
# start, a logon script against host3270 in both modes, keep-alive, settle,
# the PU/LU map, the host event table, host2ps, the splitter.
zel_add_test(NAME e3270_sess_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sess3270_test.cpp
  LIBS engine_3270_session e3270_term_recorder LABELS e3270 h23 TIMEOUT 90 ENV ${_e3270_host_env})
target_include_directories(e3270_sess_test PRIVATE ${_e3270_test_incs})
add_dependencies(e3270_sess_test host3270)
# The host screen as the terminal gets it (among the cases: a field whose
# only cell is the last one, the current field on row 24 column 80).
add_test(NAME e3270_sess_host2ps_last_cell COMMAND e3270_sess_test --gtest_filter=HooksHost2ps.Cases)
set_tests_properties(e3270_sess_host2ps_last_cell PROPERTIES LABELS "e3270;h55" TIMEOUT 30
    ENVIRONMENT "${_e3270_host_env};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
# The demonstration against hercules: engtool 3270 session (the desktop
# build) on hercules' 3270 console, checked by tshark's TN3270 dissector.
add_test(NAME e3270_session_hercules
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/session_hercules.sh $<TARGET_FILE:engtool>)
set_tests_properties(e3270_session_hercules PROPERTIES LABELS "e3270;h23" TIMEOUT 90 SKIP_RETURN_CODE 77
  ENVIRONMENT "ZEL_TEST_TIMEOUT=90")
# engtool 3270 session with a script and terminal input against host3270,
# plain and TN3270E.
add_test(NAME e3270_engtool_session_script
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/engtool_session_host3270.sh $<TARGET_FILE:engtool> $<TARGET_FILE:host3270>
          ${CMAKE_CURRENT_LIST_DIR}/data)
set_tests_properties(e3270_engtool_session_script PROPERTIES LABELS "e3270;h23" TIMEOUT 60 ENVIRONMENT "ZEL_TEST_TIMEOUT=60")
# Arbitrary host streams, script arguments, map files and screens (run
# under the sanitizers in the asan build).
zel_add_test(NAME e3270_lu_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lu_fuzz_test.cpp
  LIBS engine_3270 e3270_term_recorder LABELS e3270 h23 TIMEOUT 60)
target_include_directories(e3270_lu_fuzz_test PRIVATE ${_e3270_test_incs})
# The terminal side: the window placement by quadrant mode and the key names.
zel_add_test(NAME e3270_term_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/term3270_window_test.cpp
  LIBS engine_3270_term LABELS e3270 h24)
# The terminal side's screen check: match, mismatches and the repaint.
zel_add_test(NAME e3270_term_check_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/term3270_check_test.cpp
  LIBS engine_3270_term LABELS e3270 h24)
# The terminal side with a screen-format file against host3270: pages, page
# and field keys, wrapping, scans, and one record for fields of two pages.
zel_add_test(NAME e3270_term_formatter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/term3270_formatter_test.cpp
  LIBS engine_3270_term LABELS e3270 h24 TIMEOUT 60 ENV ${_e3270_host_env})
target_include_directories(e3270_term_formatter_test PRIVATE ${_e3270_test_incs})
add_dependencies(e3270_term_formatter_test host3270)
# The "eof" step of a formatted page's last field with `aeof`.
add_test(NAME e3270_term_formatter_aeof COMMAND e3270_term_formatter_test --gtest_filter=*AutoEofErasesTheField*)
set_tests_properties(e3270_term_formatter_aeof PROPERTIES LABELS "e3270;h52" TIMEOUT 60
    ENVIRONMENT "${_e3270_host_env};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
# The terminal side's attribute key options (pen, hi, hal).
zel_add_test(NAME e3270_term_input_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/term3270_input_test.cpp
  LIBS engine_3270_term LABELS e3270 h24)
target_include_directories(e3270_term_input_test PRIVATE ${_e3270_test_incs})
# The terminal side's printing from the host screen: the print character's
# scan, marked print text, extended commands, the Norand hook.
zel_add_test(NAME e3270_term_print_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/term3270_print_test.cpp
  LIBS engine_3270_term LABELS e3270 h24)
target_include_directories(e3270_term_print_test PRIVATE ${_e3270_test_incs})
# The LXE data stream: LDS layout, field sizes and kinds, the N/EF byte,
# the local keys' field moves, the reply, the terminal copy, the scan test,
# arbitrary records.
zel_add_test(NAME e3270_lxe_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lxe3270_test.cpp
  LIBS engine_3270 e3270_term_recorder LABELS e3270 h25 TIMEOUT 60)
# The test host: captured screens replayed through the host switch (Enter,
# Clear, host update), a capture of the replay equal to the file, the
# 512-screen index, term test's files, arbitrary screen files.
zel_add_test(NAME e3270_test_host_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_host3270_test.cpp
  LIBS engine_3270_term LABELS e3270 h25 TIMEOUT 60)
target_include_directories(e3270_test_host_test PRIVATE ${_e3270_test_incs})
# Norand transmit commands: the scan table, the key table, arbitrary
# screens, and the print and key against host3270.
zel_add_test(NAME e3270_norand_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/norand3270_test.cpp
  LIBS engine_3270_term LABELS e3270 h25 TIMEOUT 60 ENV ${_e3270_host_env})
target_include_directories(e3270_norand_test PRIVATE ${_e3270_test_incs})
add_dependencies(e3270_norand_test host3270)
# engtool 3270 replay --lxe: the LDS record's 20-column layout in the
# terminal copy, and the reply to typing and Enter.
add_test(NAME e3270_engtool_replay_lxe
  COMMAND engtool 3270 replay --lxe ${CMAKE_CURRENT_LIST_DIR}/lds_record.hex --type AB --key enter)
set_tests_properties(e3270_engtool_replay_lxe PROPERTIES LABELS "e3270;h25" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "LDS record, 3 input fields\nterminal copy: field row 2 col 15 size 4 flags 01 bells 0\n \\| PLEASE ENTER THE\n \\| ITEMS NUMBER ____\n \\| QTY ___ PIN __\nkey enter: send=1 inbound: 7D 40 D2 11 40 C1 4C E2 00 D7 D3 C5 C1 C2 40 40 40 40 40 40 40\n")
# engtool 3270 scn: a capture of the engine replayed and captured again is
# the same file.
add_test(NAME e3270_engtool_scn_roundtrip
  COMMAND sh -c "$<TARGET_FILE:engtool> 3270 scn ${CMAKE_CURRENT_LIST_DIR}/data/three_screens.scn scn_again_$$.scn && cmp ${CMAKE_CURRENT_LIST_DIR}/data/three_screens.scn scn_again_$$.scn; r=$?; rm -f scn_again_$$.scn; exit $r")
set_tests_properties(e3270_engtool_scn_roundtrip PROPERTIES LABELS "e3270;h25" TIMEOUT 20)
# The LXE data stream in the session against host3270: layout on a 16 x 20
# terminal, typing, Tab and Enter send the LDS reply; lxeopt's scan test.
zel_add_test(NAME e3270_lxe_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lxe3270_session_test.cpp
  LIBS engine_3270_term LABELS e3270 h25 TIMEOUT 60 ENV ${_e3270_host_env})
target_include_directories(e3270_lxe_session_test PRIVATE ${_e3270_test_incs})
add_dependencies(e3270_lxe_session_test host3270)
# Speed of the session (run by hand, not a test): HOST3270=<path> bench_3270.
find_package(benchmark QUIET)
if(benchmark_FOUND AND ZEL_BENCHMARKS)
  add_executable(bench_3270 ${CMAKE_CURRENT_LIST_DIR}/bench_3270.cpp)
  target_include_directories(bench_3270 PRIVATE ${_e3270_test_incs} ${PROJECT_SOURCE_DIR}/testsupport/include)
  target_link_libraries(bench_3270 PRIVATE engine_3270_session engine_3270_term benchmark::benchmark)
  # The pair script on one pair, so that neither benchmark rots: both must
  # run against their hosts and give a figure (no speed is checked).
  add_test(NAME e3270_bench_reply_pairs_run COMMAND ${PROJECT_SOURCE_DIR}/scripts/bench-reply-pairs.sh ${CMAKE_BINARY_DIR} 1)
  set_tests_properties(e3270_bench_reply_pairs_run PROPERTIES LABELS "e3270;h52" TIMEOUT 120
    PASS_REGULAR_EXPRESSION "median ratio [0-9.]+ \\(3270 to 5250\\) over 1 pairs")
endif()
# The session's trace lines read from its debug log in real sessions
# against host3270: the window placement and slide, the copy with its
# geometry trace, the screens before the screen-update generator, typed
# data, a screen check, the LU session's close; the formatted page's copy,
# Tab, back tab, page down and transmit.
zel_add_test(NAME e3270_trace_lines_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/e3270_trace_lines_test.cpp
  LIBS engine_3270_session engine_3270_term LABELS e3270 h57 TIMEOUT 90 ENV ${_e3270_host_env})
target_include_directories(e3270_trace_lines_test PRIVATE ${_e3270_test_incs})
add_dependencies(e3270_trace_lines_test host3270)
