# Tests of engtool's sub-commands, run on the small fixtures beside this file.
set(_fixtures ${CMAKE_CURRENT_LIST_DIR})

# TIP frame listing and reply decoding, and the debug log's rotation.
add_test(NAME engtool_tip_frames COMMAND engtool tip frames 470405030a04)
set_tests_properties(engtool_tip_frames PROPERTIES LABELS "engine;h05" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "^G - get-field row=5 col=3 len=10 flags=4 \\(form 1, mode 0, prompt off, auto-enter on, echo on\\)\n$")
add_test(NAME engtool_tip_reply COMMAND engtool tip reply 474b03303133414243)
set_tests_properties(engtool_tip_reply PROPERTIES LABELS "engine;h05" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "^reply G K key=13 \\(ENTER\\) size=3 data=\"ABC\"\n$")
add_test(NAME engtool_tip_reply_refused COMMAND engtool tip reply 474b09303133414243)
set_tests_properties(engtool_tip_reply_refused PROPERTIES LABELS "engine;h05" TIMEOUT 20 WILL_FAIL TRUE)
add_test(NAME engtool_log_rotate COMMAND engtool log rotate --limit 3 --lines 10 --step 1000)
set_tests_properties(engtool_log_rotate PROPERTIES LABELS "engine;h05" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "rotation at line 4:.*line   9: file has 1 lines")

# The configuration dump and the terminal set-up.
# Every field with its origin, and the error count as the exit code (one
# unknown key in the sample).
add_test(NAME engtool_cfg_dump COMMAND engtool cfg dump ${_fixtures}/sample.cf --emul 5250)
set_tests_properties(engtool_cfg_dump PROPERTIES LABELS "engine;h06" TIMEOUT 20 WILL_FAIL TRUE)
add_test(NAME engtool_cfg_dump_text COMMAND engtool cfg dump ${_fixtures}/sample.cf --emul 5250)
set_tests_properties(engtool_cfg_dump_text PROPERTIES LABELS "engine;h06" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "dbg +(= 3 \\(file\\)).*3 entries, 1 errors")
# Each line counted as an error, named with what was wrong, before the count.
add_test(NAME engtool_cfg_dump_names_error_lines COMMAND engtool cfg dump ${_fixtures}/errors.cf --emul 5250)
set_tests_properties(engtool_cfg_dump_names_error_lines PROPERTIES LABELS "engine;h64" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "line 2: no key keyboard for the 5250 and 3270 builds\nline 3: not a key=value; entry\nline 4: bellmode=loud: not one of its words \\(off, bell, flash, both, spec1, spec2\\)\nline 6: not a key=value; entry\n4 entries, 4 errors\n$")
# The set-up with a 43-line key map: two "H" frames (42 entries and 1).
add_test(NAME engtool_setup COMMAND engtool setup --cf ${_fixtures}/sample.cf
  --version 7.8.2 --cfk ${_fixtures}/keys43.cfk)
set_tests_properties(engtool_setup PROPERTIES LABELS "engine;h06" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "firmware level 782.*F E setup-end.*H - key-table entries=42 .*H - key-table entries=1 ")

# Scripts, decode settings, scan map, scan edit and host printing.
add_test(NAME engtool_script_fake COMMAND engtool script ${_fixtures}/logon.cmd --fake-emul
  --input "" --input joe --screen ${_fixtures}/screen.txt --debug 1)
set_tests_properties(engtool_script_fake PROPERTIES LABELS "engine;h09" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "G row=2 col=1 len=10.*<- terminal input \"\".*<- terminal input \"joe\".*emulation session\\(\\).*n = \"3\"\n  t = \"HELLOjoe\"\n  u = \"joe\"")
add_test(NAME engtool_script_vt COMMAND engtool script ${_fixtures}/logon.cmd --fake-emul --dialect vt --input joe)
set_tests_properties(engtool_script_vt PROPERTIES LABELS "engine;h09" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "session=yes")
add_test(NAME engtool_script_usage COMMAND engtool script ${_fixtures}/logon.cmd)
set_tests_properties(engtool_script_usage PROPERTIES LABELS "engine;h09" TIMEOUT 20 WILL_FAIL TRUE)
add_test(NAME engtool_sdc COMMAND engtool sdc ${_fixtures}/sample.sdc)
set_tests_properties(engtool_sdc PROPERTIES LABELS "engine;h09" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "decoder  3 state=1 min=2 max=0 depend=0 set I smin=4.*option 2 = 1.*frame E \nframe E 03010200000201\nframe N 4904000000\nframe E 0801000000")
add_test(NAME engtool_scanedit COMMAND engtool scanedit ${_fixtures}/sample.sce 1234)
set_tests_properties(engtool_scanedit PROPERTIES LABELS "engine;h09" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "out \"A1234\"")
add_test(NAME engtool_scanmap COMMAND engtool scanmap ${_fixtures}/sample.sdm 12345)
set_tests_properties(engtool_scanmap PROPERTIES LABELS "engine;h09" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "match key=TAB begin=1 end=2")
add_test(NAME engtool_prt_out COMMAND engtool prt out --cbyte 124 --vers 203 "a|b")
set_tests_properties(engtool_prt_out PROPERTIES LABELS "engine;h09" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "frame D 610D0A62\nframe D \n")
add_test(NAME engtool_prt_extract COMMAND engtool prt extract "xxPRT(AB\\\\MCD)ENDyy")
set_tests_properties(engtool_prt_extract PROPERTIES LABELS "engine;h09" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "extracted 5 bytes \"AB\\\\x0DCD\" \\(area 2..16\\)")
# A sleep of 10^9 seconds ends at once on the tool's simulated clock.
add_test(NAME engtool_script_long_sleep COMMAND engtool script ${_fixtures}/sleep.cmd --fake-emul --debug 9)
set_tests_properties(engtool_script_long_sleep PROPERTIES LABELS "engine;h47" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "sleep 1000000000 seconds.*n = \"woke\"")
# A key map with lines the reader refuses: each is listed with its reason;
# "<none>" from an older editor is the null value.
add_test(NAME engtool_setup_refused_lines COMMAND engtool setup --cf ${_fixtures}/sample.cf
  --version 7.8.2 --cfk ${_fixtures}/keys_refused.cfk --model WNCE --keyboard 99)
set_tests_properties(engtool_setup_refused_lines PROPERTIES LABELS "engine;h48" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "refused line: 0x0062=pf99,xmit; \\(tip_setkey: invalid top or func \\(0x0062,pf99\\)\\)\nrefused line: no line here \\(tip_setkey: invalid line format - no line here\\)\nrefused line: 0x0063=a,send; \\(tip_setkey: invalid type=send<\\)\n.*H - key-table entries=2 \\[key=280 type=1 value=131\\] \\[key=97 type=5 value=0\\]")
# engtool scn on the hand-written capture of tessike's tests: the entry's
# number, its field line and its rows, the row that begins with "@S" kept.
add_test(NAME engtool_scn_listing
  COMMAND engtool scn ${PROJECT_SOURCE_DIR}/desktop/capture/tessike/tests/data/capture.scn)
set_tests_properties(engtool_scn_listing PROPERTIES LABELS "capture;h39" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "entry 1: screen 1, 1 field, 24 rows\n  field 0: pos 170 len 9 attr 40\n   1 \\| ORDER ENTRY +\\|\n.*\n   5 \\|@S 1; AT SIGN ROW +\\|\n   6 \\|@F 0,1,2,40; +\\|\n.*1 entry\n")
