# ZELCE3270.exe end to end on a 16 x 20 hand-held against host3270 (plain
# TN3270 and TN3270E) and hercules' 3270 console, the sessions captured by
# dumpcap and checked with tshark; skips without them. Its three sessions
# run side by side (one CTest entry each).
zel_add_test(NAME core_3270_thick_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_3270_test.cpp
  LIBS platform zel_testsupport LABELS e3270 h24 e2e TIMEOUT 400 SHARDS 3
  ENV "ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZEL_STUBDEV=$<TARGET_FILE:zel_stubdev>;ZELCE_SOUND=none;HOST3270=$<TARGET_FILE:host3270>")
add_dependencies(core_3270_thick_e2e_test zelce3270 zel_stubdev devctl regsvrce host3270 zelconsole fennick)
