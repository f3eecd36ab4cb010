# Tests of the address-pool control: range rules and pool bindings against
# the registry, several takers at once, and dialog 139 driven in-process and
# from outside (ctlhost and devctl).
zel_add_test(NAME addresses_pool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/address_pool_test.cpp
  LIBS Addresses zel_testsupport LABELS desktop h36 TIMEOUT 60
  ENV "DEVREG=$<TARGET_FILE:devreg>;DEVCTL=$<TARGET_FILE:devctl>;CTLHOST=$<TARGET_FILE:ctlhost>")
zel_desktop_target(addresses_pool_test)
add_dependencies(addresses_pool_test devreg devctl ctlhost)
