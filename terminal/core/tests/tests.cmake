# Tests of the terminal core, one group per behaviour.

# Core utilities, catalogue, message display, and the emulator on a device.
zel_add_test(NAME core_zelutil_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zelutil_test.cpp
  LIBS zelutil zel_testsupport LABELS core h01)

zel_add_test(NAME core_catalogue_display_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_test.cpp
  LIBS zelcore zel_nosession zel_testsupport LABELS core h11 TIMEOUT 60)
target_include_directories(core_catalogue_display_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# Stand-in scanner and radio servers, registered like real server libraries.
zel_com_server_library(zel_stubdev SOURCES ${CMAKE_CURRENT_LIST_DIR}/stubdev.cpp LIBS zelservers_common)
target_include_directories(zel_stubdev PRIVATE ${PROJECT_SOURCE_DIR}/terminal/servers/include)

# The emulator program on a simulated device (needs the console and terminal
# servers staged under build/device; skips without them).
zel_add_test(NAME core_emulator_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_test.cpp
  LIBS platform zel_testsupport LABELS core h11 e2e TIMEOUT 120
  ENV "ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZEL_STUBDEV=$<TARGET_FILE:zel_stubdev>;ZELCE_SOUND=none")
add_dependencies(core_emulator_e2e_test zelce5250 zel_stubdev devctl regsvrce zelconsole fennick)

# The TIP session in thin and thick mode, and the screen updates it carries.
# Field editor, receive loop and dispatcher, attach handshake, uplink
# headers, key tables, host list, keep-alive, against a host socket of the
# test on loopback.
zel_add_test(NAME core_tip_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tip_session_test.cpp
  LIBS zelcore zel_nosession zel_testsupport LABELS core h12 h57 TIMEOUT 90)
target_include_directories(core_tip_session_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# Thin mode end to end: the emulator program against tools/tiphost and its
# scenario files on loopback, driven by devctl (skips without the servers).
zel_add_test(NAME core_tip_session_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tip_session_e2e_test.cpp
  LIBS platform zel_testsupport LABELS core h12 e2e TIMEOUT 300 SHARDS 2
  ENV "ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZEL_STUBDEV=$<TARGET_FILE:zel_stubdev>;ZEL_TIPHOST=$<TARGET_FILE:tiphost>;ZELCE_SOUND=none")
add_dependencies(core_tip_session_e2e_test zelce5250 zel_stubdev devctl regsvrce tiphost zelconsole fennick)

# Thick mode with session hooks of the test's own.
zel_add_test(NAME core_tip_thick_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tip_thick_session_test.cpp
  LIBS zelcore zel_testsupport LABELS core h12 TIMEOUT 60)
target_include_directories(core_tip_thick_session_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The engine's screen updates through the core's dispatcher into the console
# server's screen model: random screens arrive exactly.
zel_add_test(NAME core_screen_update_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_update_test.cpp
  LIBS zelcore zel_nosession zel_testsupport zelconsole_model LABELS core h08 h12 TIMEOUT 120)
target_include_directories(core_screen_update_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# Device commands, local printing, the control socket and radio replies.
# Function level against the test devices, socat pty pairs and udi-sim.
zel_add_test(NAME core_device_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_commands_test.cpp
  LIBS zelcore zel_nosession zel_testsupport LABELS core h13 h57
  ENV "UDI_SIM=$<TARGET_FILE:udi-sim>" TIMEOUT 60)
target_include_directories(core_device_commands_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/terminal/servers/tests)
add_dependencies(core_device_commands_test udi-sim)

# The emulator program with desktop peers of its control socket (Python).
zel_add_test(NAME core_control_socket_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/control_socket_e2e_test.cpp
  LIBS platform zel_testsupport LABELS core h13 e2e TIMEOUT 120 SHARDS 2
  ENV "ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZEL_STUBDEV=$<TARGET_FILE:zel_stubdev>;ZELCE_SOUND=none;CONTROL_SOCKET_PEER=${CMAKE_CURRENT_LIST_DIR}/control_socket_peer.py;TIPHOST=$<TARGET_FILE:tiphost>")
add_dependencies(core_control_socket_e2e_test zelce5250 zel_stubdev devctl regsvrce tiphost zelconsole fennick)

# The 5250 emulator program in thick mode against host5250 on loopback.
# A 16 x 20 terminal, with the captured session checked by tshark.
zel_add_test(NAME core_5250_thick_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_5250_test.cpp
  LIBS platform zel_testsupport LABELS e5250 h17 e2e TIMEOUT 120
  ENV "ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZEL_STUBDEV=$<TARGET_FILE:zel_stubdev>;ZELCE_SOUND=none;HOST5250=$<TARGET_FILE:host5250>;HOST5250_SCENARIOS=${PROJECT_SOURCE_DIR}/tools/host5250/scenarios")
add_dependencies(core_5250_thick_e2e_test zelce5250 zel_stubdev devctl regsvrce host5250 zelconsole fennick)

# host5250's scenarios with a terminal side, each played against the 5250
# emulator program driven by devctl as the scenario's terminal lines say.
zel_add_test(NAME core_5250_scenarios_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_5250_scenarios_test.cpp
  LIBS platform zel_testsupport LABELS e5250 h47 e2e TIMEOUT 400 SHARDS 3
  ENV "ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZEL_STUBDEV=$<TARGET_FILE:zel_stubdev>;ZELCE_SOUND=none;HOST5250=$<TARGET_FILE:host5250>;HOST5250_SCENARIOS=${PROJECT_SOURCE_DIR}/tools/host5250/scenarios")
add_dependencies(core_5250_scenarios_e2e_test zelce5250 zel_stubdev devctl regsvrce host5250 zelconsole fennick)

# The same with a screen format and a sign-on script; the script's
# protected password under the built-in key and under a site key.
zel_add_test(NAME core_5250_format_script_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_5250_format_script_test.cpp
  LIBS platform zel_testsupport LABELS e5250 h18 e2e TIMEOUT 150
  ENV "ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZEL_STUBDEV=$<TARGET_FILE:zel_stubdev>;ZELCE_SOUND=none;HOST5250=$<TARGET_FILE:host5250>;HOST5250_SCENARIOS=${PROJECT_SOURCE_DIR}/tools/host5250/scenarios")
add_dependencies(core_5250_format_script_e2e_test zelce5250 fennick zelconsole zel_stubdev devctl regsvrce host5250)

# The trace lines of a 5250 session read from rf.log after a run against
# host5250: the driver's waits and updates, the terminal input's traces and
# the data stream's text runs.
zel_add_test(NAME e5250_trace_lines_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_5250_trace_lines_test.cpp
  LIBS platform zel_testsupport LABELS e5250 h57 e2e TIMEOUT 120
  ENV "ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZEL_STUBDEV=$<TARGET_FILE:zel_stubdev>;ZELCE_SOUND=none;HOST5250=$<TARGET_FILE:host5250>;HOST5250_SCENARIOS=${PROJECT_SOURCE_DIR}/tools/host5250/scenarios")
add_dependencies(e5250_trace_lines_test zelce5250 fennick zelconsole zel_stubdev devctl regsvrce host5250)

# The VT emulator program end to end and the VT build's own pieces of the core.
# ZELCEVT.exe in thick mode against inetutils telnetd on loopback (a fixed
# shell program and a login program with a logon script), driven by devctl;
# skips without telnetd or socat.
zel_add_test(NAME core_vt_telnetd_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_vt_test.cpp
  LIBS platform engine_common zel_testsupport LABELS vt h20 h21 e2e TIMEOUT 120 SHARDS 2
  ENV "ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZEL_STUBDEV=$<TARGET_FILE:zel_stubdev>;ZELCE_SOUND=none")
add_dependencies(core_vt_telnetd_e2e_test zelcevt zel_stubdev devctl regsvrce zelconsole fennick)

# The VT session's set-up trace lines read from rf.log after a run against
# telnetd, and the VT parser giving the program up on an over-long escape
# sequence (its console message, the key it waits for, exit code 1).
zel_add_test(NAME vt_trace_lines_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_vt_trace_lines_test.cpp
  LIBS platform engine_common zel_testsupport LABELS vt h57 e2e TIMEOUT 120
  ENV "ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZEL_STUBDEV=$<TARGET_FILE:zel_stubdev>;ZELCE_SOUND=none")
add_dependencies(vt_trace_lines_test zelcevt zel_stubdev devctl regsvrce zelconsole fennick)
zel_add_test(NAME vt_long_escape_abort_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_vt_long_escape_test.cpp
  LIBS platform engine_common zel_testsupport LABELS vt h57 e2e TIMEOUT 120
  ENV "ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZEL_STUBDEV=$<TARGET_FILE:zel_stubdev>;ZELCE_SOUND=none")
add_dependencies(vt_long_escape_abort_test zelcevt zel_stubdev devctl regsvrce zelconsole fennick)

# The VT terminal's window checked after every host write of a bash session
# (scrolling, blind typing, clear, insert and delete line in a region, vim)
# against engtool vt's host screen and libvterm; skips without telnetd,
# socat or bash.
zel_add_test(NAME core_vt_window_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_vt_window_test.cpp
  LIBS platform zel_testsupport LABELS vt h47 e2e TIMEOUT 400
  ENV "ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZEL_STUBDEV=$<TARGET_FILE:zel_stubdev>;ZEL_ENGTOOL=$<TARGET_FILE:engtool>;ZELCE_SOUND=none")
add_dependencies(core_vt_window_e2e_test zelcevt zel_stubdev devctl regsvrce zelconsole fennick engtool)

# The VT build's own list menu, model code and key wait in the core.
# Its label printing goes through pexlib to a udi-sim driver.
zel_add_test(NAME core_vtbuild_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vtbuild_test.cpp
  LIBS zelcore zel_nosession zel_testsupport LABELS vt h20 TIMEOUT 60
  ENV "UDI_SIM=$<TARGET_FILE:udi-sim>")
target_include_directories(core_vtbuild_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/terminal/servers/tests)
add_dependencies(core_vtbuild_test udi-sim)

# libvterm (Debian libvterm-dev) as the reference the end-to-end test replays
# the host's recorded stream into; the check is left out without it.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(VTERM QUIET IMPORTED_TARGET vterm)
endif()
if(TARGET PkgConfig::VTERM)
  foreach(t core_vt_telnetd_e2e_test core_vt_window_e2e_test)
    target_link_libraries(${t} PRIVATE PkgConfig::VTERM)
    target_compile_definitions(${t} PRIVATE ZEL_HAVE_VTERM=1)
  endforeach()
endif()

# The files the emulator keeps for itself (BVXLANG, bvxbell.wav, login.txt)
# where writing them fails for real: a link out of the machine folder, the
# file-size limit, a read-only program folder (root); named with the cause.
zel_add_test(NAME core_emulator_write_failures_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/emulator_file_write_failures_test.cpp
  LIBS platform zel_testsupport LABELS core h63 e2e TIMEOUT 120
  ENV "ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZEL_STUBDEV=$<TARGET_FILE:zel_stubdev>;ZELCE_SOUND=none")
add_dependencies(core_emulator_write_failures_test zelce5250 zel_stubdev devctl regsvrce zelconsole fennick)
