# Tests of the configuration manager corvala, in groups:
#   document  the document alone: send lists, platform flags, defaults,
#             open and save, and arbitrary files given to the readers;
#   program   the program in-process on the GUI thread: start-up, page sets,
#             Terminal commands, printer lists, versions, splash, tool bar;
#   editors   the programs it starts and waits for (recording stand-ins);
#   outside   the staged program driven with devctl, as a person runs it.
find_package(Qt6 COMPONENTS Widgets Test REQUIRED)

function(corvala_test name)
  cmake_parse_arguments(C "" "TIMEOUT;SHARDS" "SOURCES;LIBS;ENV;DEPENDS;LABELS" ${ARGN})
  if(NOT C_TIMEOUT)
    set(C_TIMEOUT 120)
  endif()
  if(NOT C_LABELS)
    set(C_LABELS h29)
  endif()
  zel_add_test(NAME ${name} SOURCES ${C_SOURCES}
    LIBS corvala_lib zel_testsupport ${C_LIBS} LABELS desktop ${C_LABELS} TIMEOUT ${C_TIMEOUT} ENV "${C_ENV}"
    SHARDS ${C_SHARDS})
  zel_desktop_target(${name})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tools/devctl/tests
    ${PROJECT_SOURCE_DIR}/desktop/common/tests)
  if(C_DEPENDS)
    add_dependencies(${name} ${C_DEPENDS})
  endif()
endfunction()

corvala_test(desktop_corvala_document_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvala_document_test.cpp)
corvala_test(desktop_corvala_app_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvala_app_test.cpp LIBS Qt6::Test
  TIMEOUT 180)
corvala_test(desktop_corvala_editors_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvala_editors_test.cpp LABELS h29 h34)
corvala_test(desktop_corvala_program_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvala_program_test.cpp TIMEOUT 180
  ENV "DEVCTL=$<TARGET_FILE:devctl>;CORVALA=$<TARGET_FILE:corvala>;ENGTOOL=$<TARGET_FILE:engtool>"
  DEPENDS corvala devctl engtool desktop_home)

# The Screen Watcher's screen copy and the Terminal Messenger's addresses,
# datagrams and login lines.
zel_add_test(NAME desktop_terminal_tools_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/terminal_tools_test.cpp
  LIBS desktop_config LABELS desktop h33 TIMEOUT 60)

# The watcher and the messenger against ZELCE5250.exe on loopback.
zel_add_test(NAME desktop_watcher_messenger_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watcher_messenger_e2e_test.cpp
  LIBS corvala_lib zel_testsupport LABELS desktop h33 e2e TIMEOUT 120
  ENV "ZEL_DEVCTL=$<TARGET_FILE:devctl>;ZEL_STUBDEV=$<TARGET_FILE:zel_stubdev>;ZELCE_SOUND=none;ZEL_DESKTOP_DIR=${ZEL_DESKTOP_DIR}")
zel_desktop_target(desktop_watcher_messenger_e2e_test)
target_include_directories(desktop_watcher_messenger_e2e_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/devctl/tests
  ${PROJECT_SOURCE_DIR}/terminal/core/tests)
add_dependencies(desktop_watcher_messenger_e2e_test zelce5250 zel_stubdev devctl regsvrce zelconsole fennick echomar)

# The watcher and messenger dialogs against scripted peers on loopback.
zel_add_test(NAME desktop_watcher_messenger_dialog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watcher_messenger_dialog_test.cpp
  LIBS corvala_lib zel_testsupport LABELS desktop h33 TIMEOUT 120
  ENV "DEVCTL=$<TARGET_FILE:devctl>")
zel_desktop_target(desktop_watcher_messenger_dialog_test)
target_include_directories(desktop_watcher_messenger_dialog_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/devctl/tests
  ${PROJECT_SOURCE_DIR}/desktop/common/tests)
add_dependencies(desktop_watcher_messenger_dialog_test devctl)

# The Terminal Loader, the load files, the Terminal Operations and File
# Transfer dialogs, and loads through the ActiveSync delivery into a
# simulated device (with the shipped configuration home).
corvala_test(desktop_load_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/load_files_test.cpp LABELS h30)
corvala_test(desktop_load_dialogs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/load_dialogs_test.cpp LIBS Qt6::Test
  LABELS h30)
corvala_test(desktop_activesync_load_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/activesync_load_test.cpp LABELS h30 h51
  TIMEOUT 180 ENV "SHIPPED_HOME=${ZEL_DESKTOP_DIR}/home;DEVSIM=$<TARGET_FILE:devsim>;ENGTOOL=$<TARGET_FILE:engtool>"
  DEPENDS desktop_home devsim engtool kindler dovaclient)

# The settings pages: controls through the saved file into the hand-held's
# loader, loading, enabling, field checks, and the Advanced dialogs.
corvala_test(desktop_settings_pages_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_pages_test.cpp LIBS Qt6::Test
  LABELS h34 TIMEOUT 180 ENV "DEVCTL=$<TARGET_FILE:devctl>;ENGTOOL=$<TARGET_FILE:engtool>" DEPENDS devctl engtool)

# The pages and the frame laid out as designed dialogs (the platform's layout
# check on every page of every terminal kind; the frame's size).
corvala_test(desktop_settings_layout_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_layout_test.cpp LABELS h51
  TIMEOUT 240)

# The serial transfer kinds as dialogs against lrzsz and serload over
# serline, and the Terminal Loader's protocol rows that run them.
corvala_test(desktop_serial_transfer_dialogs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_transfer_dialogs_test.cpp LABELS h31 TIMEOUT 240 SHARDS 4
  ENV "ZEL_SERLOAD=$<TARGET_FILE:serload>" DEPENDS serline serload)
target_include_directories(desktop_serial_transfer_dialogs_test PRIVATE
  ${PROJECT_SOURCE_DIR}/desktop/common/modem/tests)

# The serial protocol loads end to end: corvala offscreen driven with devctl,
# lrzsz at the far end of a serline (about four minutes in all: one run per
# kind and direction, and the failure paths), in three parts that run side
# by side, since their time is the line's. Normal build only: the engines,
# the dialogs and the loader rows run under the sanitizers in the tests
# above, and at sanitizer speed this run alone would take most of the test
# time.
if(NOT ZEL_SANITIZE)
  foreach(part sends receives failures)
    add_test(NAME desktop_serial_modem_demo_${part}
      COMMAND ${PROJECT_SOURCE_DIR}/desktop/config/demo/serial_modem_demo.sh ${PROJECT_BINARY_DIR}
              ${CMAKE_CURRENT_BINARY_DIR}/serial_modem_demo_${part} ${part})
    set_tests_properties(desktop_serial_modem_demo_${part} PROPERTIES LABELS "desktop;h31" TIMEOUT 600
      SKIP_RETURN_CODE 77 ENVIRONMENT "ZEL_TEST_TIMEOUT=600")
  endforeach()
endif()

# The FTP transfer, FTP settings with the sealed password and the Server
# Transfer Utility against vsftpd (as root) and pyftpdlib on loopback.
corvala_test(desktop_ftp_transfer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ftp_transfer_test.cpp LABELS h32
  TIMEOUT 180)
target_compile_definitions(desktop_ftp_transfer_test PRIVATE
  FTP_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/ftp_peer.py")

# Tools > Server Transfer... in the staged program against pyftpdlib and
# vsftpd (as root) on loopback: the root folder listed, a file each way.
corvala_test(desktop_server_transfer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_transfer_test.cpp LABELS h51
  TIMEOUT 180 ENV "CORVALA=$<TARGET_FILE:corvala>;DEVCTL=$<TARGET_FILE:devctl>" DEPENDS corvala devctl desktop_home)
target_compile_definitions(desktop_server_transfer_test PRIVATE
  FTP_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/ftp_peer.py")

# The makers' load procedures with recording stand-ins for their tools and
# for the HotSync libraries.
foreach(lib condmgr hsapi)
  string(TOUPPER ${lib} upper)
  add_library(standin_${lib} SHARED ${CMAKE_CURRENT_LIST_DIR}/hotsync_standin.cpp)
  target_compile_definitions(standin_${lib} PRIVATE STANDIN_${upper})
  set_target_properties(standin_${lib} PROPERTIES OUTPUT_NAME ${lib} PREFIX "" SUFFIX ".dll"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/hotsync)
endforeach()
corvala_test(desktop_maker_loads_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/maker_loads_test.cpp LABELS h32
  ENV "HOTSYNC_STANDINS=${CMAKE_CURRENT_BINARY_DIR}/hotsync" DEPENDS standin_condmgr standin_hsapi)

# The Symbol hex and Telxon arc image loads: their dialogs driven in-process,
# the files written for the makers' tools (recording stand-ins), and images
# sent as program loads to serload over serline.
corvala_test(desktop_image_loads_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_loads_test.cpp LABELS h32
  TIMEOUT 180 ENV "ZEL_SERLOAD=$<TARGET_FILE:serload>" DEPENDS serline serload)
target_include_directories(desktop_image_loads_test PRIVATE ${PROJECT_SOURCE_DIR}/desktop/common/modem/tests)

# The New-Environ files, the import of old configuration files and the
# emulation lists: the readers and writers alone, the files checked by the
# telnet client's own reader.
zel_add_test(NAME desktop_environ_files_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/environ_files_test.cpp
  LIBS desktop_config engine_common zel_testsupport platform LABELS desktop h35 TIMEOUT 90
  ENV "ENGTOOL=$<TARGET_FILE:engtool>")
add_dependencies(desktop_environ_files_test engtool)
zel_add_test(NAME desktop_config_import_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_import_test.cpp
  LIBS desktop_config LABELS desktop h35 TIMEOUT 60)
corvala_test(desktop_environ_emulation_import_dialogs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/environ_emulation_import_dialogs_test.cpp LABELS h35 TIMEOUT 120)

# The configuration wizard with the real management server, started by the
# wizard on the test's own session bus in a network namespace of the
# test's own (root); skipped where no namespace can be made.
add_executable(desktop_config_wizard_test ${CMAKE_CURRENT_LIST_DIR}/config_wizard_test.cpp)
zel_test_code(desktop_config_wizard_test)
target_link_libraries(desktop_config_wizard_test PRIVATE corvala_lib zel_testsupport GTest::gtest GTest::gtest_main
  Threads::Threads)
zel_desktop_target(desktop_config_wizard_test)
target_include_directories(desktop_config_wizard_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/tools/devctl/tests ${PROJECT_SOURCE_DIR}/desktop/common/tests
  ${PROJECT_SOURCE_DIR}/desktop/management/server/tests)
add_dependencies(desktop_config_wizard_test sancor)
add_test(NAME desktop_config_wizard_test
  COMMAND sh -c "unshare -n true 2>/dev/null || exit 77; exec unshare -n sh -c 'ip link set lo up && exec dbus-run-session -- \"$0\"' \"$0\""
    $<TARGET_FILE:desktop_config_wizard_test>)
set_tests_properties(desktop_config_wizard_test PROPERTIES LABELS "desktop;h35" TIMEOUT 120 SKIP_RETURN_CODE 77
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZEL_SANCOR=$<TARGET_FILE:sancor>;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp;ZEL_BUILD_DIR=${CMAKE_BINARY_DIR}")

# What an open document holds (the keys the desktop has no field for, the
# object names of its pages) through every command and dialog that can run
# while it is open, saved and read back.
corvala_test(desktop_document_keeps_its_keys_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_keeps_its_keys_test.cpp LABELS h50 TIMEOUT 300 SHARDS 2
  ENV "SHIPPED_HOME=${ZEL_DESKTOP_DIR}/home" DEPENDS desktop_home)

# The configuration manager's demonstrations as the README gives them:
# the FTP loads and the makers' loads (vsftpd part as root), New-Environ,
# Import and the wizard (the wizard part as root, in a namespace), and the
# Screen Watcher and Terminal Messenger against simulated terminals in
# namespaces (root).
zel_demo_test(NAME corvala_ftp_and_loads_demo NEW
  COMMAND desktop/config/demo/ftp_and_loads_demo.sh @BUILD@ @OUT@
  PROPERTIES LABELS "desktop;e2e" TIMEOUT 300
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
zel_demo_test(NAME corvala_environ_import_wizard_demo NEW
  COMMAND desktop/config/demo/environ_import_wizard_demo.sh @BUILD@ @OUT@
  PROPERTIES LABELS "desktop;e2e" TIMEOUT 300
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
zel_demo_test(NAME corvala_watcher_messenger_demo NEW
  COMMAND desktop/config/demo/watcher_messenger_demo.sh @BUILD@ @OUT@
  PROPERTIES LABELS "desktop;e2e" TIMEOUT 300 SKIP_RETURN_CODE 77
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
