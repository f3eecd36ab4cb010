# Tests of the ping tool: the echo request and reply matching as tables and
# arbitrary packets; PingHost against loopback and against addresses in a
# network namespace the test makes (root only).
zel_add_test(NAME echomar_echo_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/echo_request_test.cpp
  LIBS echomar_core zel_testsupport LABELS desktop h33 TIMEOUT 120)

zel_add_test(NAME echomar_netns_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/echomar_netns_test.cpp
  LIBS platform zel_testsupport LABELS desktop h33 e2e TIMEOUT 120
  ENV "ECHOMAR=$<TARGET_FILE:echomar>;DEVCTL=$<TARGET_FILE:devctl>")
add_dependencies(echomar_netns_test echomar devctl)

# The staged echomar under a real file-size limit: a log line that cannot be
# written whole is told in the box, and nothing of it, no succ.txt and no
# notice is left.
zel_add_test(NAME echomar_write_failure_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/echomar_write_failure_test.cpp
  LIBS platform zel_testsupport LABELS desktop h61 e2e TIMEOUT 120
  ENV "ECHOMAR=$<TARGET_FILE:echomar>")
add_dependencies(echomar_write_failure_test echomar)
