# Tests of the scheduler, the wake-up and the check for another server:
# planning tables, wake-ups received on loopback addresses, the scheduler on
# a placed and fast clock, the check between two network namespaces.
zel_add_test(NAME sancor_scheduler_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scheduler_test.cpp
  LIBS sancor_scheduler zel_testsupport LABELS desktop h36 TIMEOUT 60
  ENV "SHOWMSG=$<TARGET_FILE:showmsg>")
add_dependencies(sancor_scheduler_test showmsg)

zel_add_test(NAME sancor_other_server_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/other_server_test.cpp
  LIBS sancor_scheduler zel_testsupport LABELS desktop h36 TIMEOUT 60
  ENV "SHOWMSG=$<TARGET_FILE:showmsg>;OTAPEER=$<TARGET_FILE:otapeer>")
add_dependencies(sancor_other_server_test showmsg otapeer)

# Two simulated hand-helds woken by the management server.
zel_add_test(NAME sancor_wake_emulators_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wake_emulators_test.cpp
  LIBS sancor_scheduler zel_testsupport LABELS desktop h36 e2e TIMEOUT 120
  ENV "ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZEL_STUBDEV=$<TARGET_FILE:zel_stubdev>;ZELCE_SOUND=none")
target_include_directories(sancor_wake_emulators_test PRIVATE ${PROJECT_SOURCE_DIR}/terminal/core/tests)
add_dependencies(sancor_wake_emulators_test zelce5250 zel_stubdev devctl regsvrce zelconsole fennick)
