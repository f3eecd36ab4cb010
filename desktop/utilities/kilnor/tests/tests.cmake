# Tests of the image-serving tool: the link against the terminal's side of
# tools/imgpeer over a pseudo-terminal (tables of byte streams, requests and
# answers, arbitrary streams); kilnor.ini and the drive passwords; the
# program itself driven from outside over a pty; and the whole demonstration
# over a socat pty pair with imgpeer.
zel_add_test(NAME kilnor_image_link_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_link_test.cpp
  LIBS kilnor_core imgpeer_link zel_testsupport util LABELS desktop kilnor h45 TIMEOUT 120)

# A block size that one answer cannot carry.
add_test(NAME kilnor_image_link_block_size COMMAND kilnor_image_link_test --gtest_filter=*LargerThanOneAnswer*)
set_tests_properties(kilnor_image_link_block_size PROPERTIES LABELS "desktop;kilnor;h52" TIMEOUT 120
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")

zel_add_test(NAME kilnor_ini_password_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kilnor_ini_password_test.cpp
  LIBS kilnor_core zel_testsupport LABELS desktop kilnor h45 TIMEOUT 120 ENV "KILNOR=$<TARGET_FILE:kilnor>")
add_dependencies(kilnor_ini_password_test kilnor)

# kilnor --set-password run with no display at all.
zel_test_part(PARENT kilnor_ini_password_test NAME kilnor_set_password_without_display
  FILTER *SetPasswordCommandStoresTheHashWithoutDisplay* TIMEOUT 120 LABELS desktop kilnor h58)

zel_add_test(NAME kilnor_dialog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kilnor_dialog_test.cpp
  LIBS kilnor_core imgpeer_link zel_testsupport util LABELS desktop kilnor h45 h51 TIMEOUT 180
  ENV "KILNOR=$<TARGET_FILE:kilnor>;DEVCTL=$<TARGET_FILE:devctl>")
add_dependencies(kilnor_dialog_test kilnor devctl)
# What the start says of a port not mapped, mapped to a missing device, or
# mapped to a socat pseudo-terminal that serves.
zel_test_part(PARENT kilnor_dialog_test NAME kilnor_dialog_port_mapping
  FILTER *TheStartSaysWhetherThePortIs* TIMEOUT 120 LABELS desktop kilnor h59)
add_test(NAME kilnor_dialog_block_size COMMAND kilnor_dialog_test --gtest_filter=*BlocksLargerThanOneAnswer*)
set_tests_properties(kilnor_dialog_block_size PROPERTIES LABELS "desktop;kilnor;h52" TIMEOUT 180
  ENVIRONMENT "KILNOR=$<TARGET_FILE:kilnor>;DEVCTL=$<TARGET_FILE:devctl>;QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp;ZEL_BUILD_DIR=${CMAKE_BINARY_DIR};ZEL_DEVICE_DIR=${ZEL_DEVICE_DIR};ZEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

zel_demo_test(NAME kilnor_demo
  COMMAND desktop/utilities/kilnor/demo/kilnor_demo.sh @BUILD@ @OUT@ PROPERTIES LABELS "desktop;kilnor;h45;e2e" TIMEOUT 180
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")

# kilnor --set-password under a file-size limit names the cause.
zel_test_part(PARENT kilnor_ini_password_test NAME kilnor_set_password_size_limit_test
  FILTER *SetPasswordCommandNamesWhyThePasswordWasNotStored* TIMEOUT 120 LABELS desktop kilnor h59)
