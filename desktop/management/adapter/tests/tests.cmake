# Tests of the adapter control in network namespaces the test makes: which
# interfaces are adapters, the IP settings and MAC address read through
# ctlhost, the Select Adapter dialog driven by devctl.
zel_add_test(NAME adapter_netns_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/adapter_netns_test.cpp
  LIBS Adapter zel_testsupport LABELS desktop h36 h61 TIMEOUT 90
  ENV "DEVREG=$<TARGET_FILE:devreg>;DEVCTL=$<TARGET_FILE:devctl>;CTLHOST=$<TARGET_FILE:ctlhost>")
zel_desktop_target(adapter_netns_test)
add_dependencies(adapter_netns_test devreg devctl ctlhost)

# The methods that show no window, called with no display at all.
zel_test_part(PARENT adapter_netns_test NAME adapter_methods_without_display_test
  FILTER *MethodsThatShowNoWindowRunWithoutDisplay* TIMEOUT 90 LABELS desktop h58)
