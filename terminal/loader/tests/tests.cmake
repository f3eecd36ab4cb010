# Tests of the loader, the installer and the load-configuration dialog.
# Programs run against the stand-in emulator fakeemu (tools/devsim) and the
# stand-in radio server zel_stubdev; dialogs are driven in-process with QTest.
# The over-the-air load client runs against otapeer, the scripted management
# server (tools/otapeer), on loopback and in network namespaces.
find_package(Qt6 COMPONENTS Widgets Test REQUIRED)

set(_loader_env
  "OTAPEER=$<TARGET_FILE:otapeer>;NORRUP_DLL=$<TARGET_FILE:norrup>;FAKEEMU=$<TARGET_FILE:fakeemu>;DOVACLIENT=$<TARGET_FILE:dovaclient>;KINDLER=$<TARGET_FILE:kindler>;CORDALE=$<TARGET_FILE:cordale>;DEVSIM=$<TARGET_FILE:devsim>;ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZEL_STUBDEV=$<TARGET_FILE:zel_stubdev>;REGMERGE=$<TARGET_FILE:regmerge>;ZELCE_SOUND=none")
set(_loader_deps fakeemu dovaclient kindler cordale devsim devctl zel_stubdev regsvrce regmerge otapeer norrup)

function(loader_test name)
  cmake_parse_arguments(L "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT L_TIMEOUT)
    set(L_TIMEOUT 240)
  endif()
  if(NOT L_LABELS)
    set(L_LABELS loader h26)
  endif()
  zel_add_test(NAME ${name} SOURCES ${L_SOURCES}
    LIBS zel_testsupport platform ${L_LIBS} LABELS ${L_LABELS} ENV "${_loader_env}" TIMEOUT ${L_TIMEOUT})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  add_dependencies(${name} ${_loader_deps})
endfunction()

loader_test(loader_run_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/loader_run_test.cpp)
loader_test(loader_config_insert_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_insert_test.cpp LIBS zelloader)
loader_test(loader_status_window_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/status_window_test.cpp
  LIBS zelloader Qt6::Widgets)
loader_test(loader_kavadropper_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kavadropper_test.cpp LIBS zelloader)
loader_test(loader_installer_start_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/installer_start_test.cpp)
loader_test(loader_installer_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/installer_files_test.cpp
  LABELS loader h26 h61)
loader_test(loader_cordale_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cordale_test.cpp
  LIBS zelloader Qt6::Widgets Qt6::Test)
loader_test(loader_boot_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/boot_e2e_test.cpp TIMEOUT 180)
set_tests_properties(loader_boot_e2e_test PROPERTIES LABELS "loader;h26;e2e")
add_dependencies(loader_boot_e2e_test zelce5250 zelconsole fennick)

loader_test(kavadrop_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kavadrop_client_test.cpp
  LIBS zelloader_core kavadrop LABELS loader h27 h61 h63 TIMEOUT 120)
loader_test(server_address_dialog_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_address_dialog_test.cpp
  LIBS zelloader Qt6::Widgets Qt6::Test LABELS loader h27 TIMEOUT 60)
loader_test(kavadrop_netns_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kavadrop_netns_test.cpp
  LIBS zelloader_core kavadrop LABELS loader h27 e2e TIMEOUT 180)
# Discovery on every boot: twenty boots in a network namespace, heard by a
# listener script in the other.
loader_test(discovery_boot_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/discovery_boot_test.cpp
  LIBS zelloader_core kavadrop LABELS loader h52 e2e TIMEOUT 900)
# The client keeping its place: a refused block taken from its copy sent
# again, and bytes that are no request dropped between requests.
loader_test(kavadrop_resync_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kavadrop_resync_test.cpp
  LIBS zelloader_core kavadrop LABELS loader h55 TIMEOUT 120)
# A file the flash cannot keep (a small tmpfs, a file-size limit) refused to
# the server block by block, named with its cause in the loader's log and
# left unlisted, on a booted machine in network namespaces (root).
loader_test(kavadrop_unkept_file_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kavadrop_unkept_file_test.cpp
  LIBS zelloader_core kavadrop LABELS loader h61 e2e TIMEOUT 300)
# The hand-over to the installer after a load: the loader ends while the
# installer reports a file in use and asks for the reboot; the next boot
# installs the file (a booted machine in network namespaces, root).
loader_test(kavadrop_installer_handover_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kavadrop_installer_handover_test.cpp
  LIBS zelloader_core kavadrop LABELS loader h63 e2e TIMEOUT 300)
