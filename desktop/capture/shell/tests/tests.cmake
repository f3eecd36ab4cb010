# Tests of the capture shell: the capture document and its files, and the
# Session Settings dialog, the key codes and the host monitor.
find_package(Qt6 COMPONENTS Widgets Test REQUIRED)

zel_add_test(NAME capture_document_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_document_test.cpp
  LIBS capture_shell zel_testsupport LABELS capture h39 h63 TIMEOUT 60)
zel_desktop_target(capture_document_test)

zel_add_test(NAME capture_shell_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_shell_test.cpp
  LIBS capture_shell zel_testsupport Qt6::Test LABELS capture h39 TIMEOUT 120)
zel_desktop_target(capture_shell_test)
# The form's header comes from capture_shell's own generated files.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/capture_shell_test.cpp PROPERTY SKIP_AUTOUIC ON)
