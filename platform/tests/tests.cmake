# Tests of the platform layer, one group per service.

# Paths, files and text; the clock; processes and their exit codes.
zel_add_test(NAME platform_files_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/paths_test.cpp ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp ${CMAKE_CURRENT_LIST_DIR}/kept_lines_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/radio_words_test.cpp
  LIBS platform zel_testsupport LABELS platform h01 h64)
# Files held as their own lines, in every line format.
zel_test_part(PARENT platform_files_test NAME platform_kept_lines_test FILTER KeptLines.* TIMEOUT 60
  LABELS platform h01 h61 h63)
# New files that writers killed half way left beside the files they were
# replacing: removed by the next replacement or a folder's sweep, never while
# their writer runs (the stalled writer is such a writer).
add_executable(zel_stalled_writer ${CMAKE_CURRENT_LIST_DIR}/stalled_writer.cpp)
zel_test_code(zel_stalled_writer)
target_link_libraries(zel_stalled_writer PRIVATE platform)
zel_add_test(NAME platform_replace_leftovers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/replace_leftovers_test.cpp
  LIBS platform zel_testsupport LABELS platform h55
  ENV "ZEL_STALLED_WRITER=$<TARGET_FILE:zel_stalled_writer>")
add_dependencies(platform_replace_leftovers_test zel_stalled_writer)
zel_add_test(NAME platform_clock_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/clock_test.cpp
  LIBS platform zel_testsupport LABELS platform h01)
add_executable(zel_exit_helper ${CMAKE_CURRENT_LIST_DIR}/exit_helper.cpp)
zel_test_code(zel_exit_helper)
target_link_libraries(zel_exit_helper PRIVATE platform)
zel_add_test(NAME platform_process_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
  LIBS platform zel_testsupport LABELS platform h01 h58
  ENV "ZEL_EXIT_HELPER=$<TARGET_FILE:zel_exit_helper>")
add_dependencies(platform_process_test zel_exit_helper prockeeper)

# Registry store, .reg import and named objects.
add_executable(zel_reg_stress ${CMAKE_CURRENT_LIST_DIR}/reg_stress.cpp)
zel_test_code(zel_reg_stress)
target_link_libraries(zel_reg_stress PRIVATE platform)
zel_add_test(NAME platform_registry_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp ${CMAKE_CURRENT_LIST_DIR}/regimport_test.cpp
  LIBS platform zel_testsupport LABELS platform h02
  ENV "ZEL_REG_STRESS=$<TARGET_FILE:zel_reg_stress>" TIMEOUT 60)
add_dependencies(platform_registry_test zel_reg_stress)
zel_add_test(NAME platform_named_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/named_test.cpp
  LIBS platform zel_testsupport LABELS platform h02 TIMEOUT 60)

# COM-style objects, registration scripts and regsvrce.exe.
zel_com_server_library(zel_sample_one SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_sample_server.cpp)
zel_com_server_library(zel_sample_two SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_sample_server.cpp)
target_compile_definitions(zel_sample_two PRIVATE SAMPLE_TWO)

zel_add_test(NAME platform_com_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_test.cpp ${CMAKE_CURRENT_LIST_DIR}/registrar_test.cpp
  LIBS platform zel_testsupport LABELS platform h03)

zel_add_test(NAME platform_com_server_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_server_test.cpp
  LIBS platform zel_testsupport LABELS platform h03
  ENV "ZEL_SAMPLE_ONE=$<TARGET_FILE:zel_sample_one>;ZEL_SAMPLE_TWO=$<TARGET_FILE:zel_sample_two>;ZEL_REGSVRCE=${ZEL_DEVICE_DIR}/regsvrce.exe")
add_dependencies(platform_com_server_test zel_sample_one zel_sample_two regsvrce)

# Without /s, the outcome is one line on standard output.
# regsvrce.exe works only on a machine folder that exists.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/regsvrce-machine)
add_test(NAME platform_regsvrce_report
  COMMAND ${CMAKE_COMMAND} -E env ZELCE_ROOT=${CMAKE_CURRENT_BINARY_DIR}/regsvrce-machine
          ${ZEL_DEVICE_DIR}/regsvrce.exe "\\Program Files\\no such.dll")
set_tests_properties(platform_regsvrce_report PROPERTIES LABELS "platform;h03" TIMEOUT 20
  PASS_REGULAR_EXPRESSION "^Failed to load \\\\Program Files\\\\no such\\.dll\\.")

# GUI thread, message boxes and window endpoints.
# The window tests start the winsample program as the "other process".
find_package(Qt6 COMPONENTS Widgets REQUIRED)
zel_add_test(NAME platform_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp
  LIBS platform zel_testsupport Qt6::Widgets LABELS platform h04 TIMEOUT 120
  ENV "ZEL_WINSAMPLE=$<TARGET_FILE:winsample>")
zel_add_test(NAME platform_msgbox_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/msgbox_test.cpp
  LIBS platform zel_testsupport LABELS platform h04 TIMEOUT 60)
add_dependencies(platform_window_test winsample)

# The end of a program that ended its GUI thread itself: Qt's plugin
# objects, destroyed by Qt's exit code after the thread, must not read the
# thread's data freed. Qt's libraries are not built with the sanitizers, so
# the check is valgrind's (not in the sanitizer build, which it cannot run).
add_executable(zel_gui_exit_helper ${CMAKE_CURRENT_LIST_DIR}/gui_exit_helper.cpp)
zel_test_code(zel_gui_exit_helper)
target_link_libraries(zel_gui_exit_helper PRIVATE platform Qt6::Gui)
find_program(ZEL_VALGRIND valgrind)
if(ZEL_VALGRIND AND NOT ZEL_SANITIZE)
  add_test(NAME platform_gui_exit_reads_nothing_freed
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${ZEL_VALGRIND} --error-exitcode=99 --errors-for-leak-kinds=none -q
            $<TARGET_FILE:zel_gui_exit_helper> ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(platform_gui_exit_reads_nothing_freed PROPERTIES LABELS "platform;h53" TIMEOUT 120)
endif()

# Point-to-point message queues.
zel_add_test(NAME platform_msgqueue_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/msgqueue_test.cpp
  LIBS platform zel_testsupport LABELS platform TIMEOUT 60)

# Under faults: processes killed inside the named-object
# table's lock, stores that cannot answer or are busy, a full disk.
zel_add_test(NAME platform_named_fault_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/named_fault_test.cpp
  LIBS platform zel_testsupport LABELS platform h49 TIMEOUT 60)
add_executable(zel_store_locker ${CMAKE_CURRENT_LIST_DIR}/store_locker.cpp)
zel_test_code(zel_store_locker)
target_link_libraries(zel_store_locker PRIVATE SQLite::SQLite3)
zel_add_test(NAME platform_store_fault_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_fault_test.cpp ${CMAKE_CURRENT_LIST_DIR}/full_disk_test.cpp
  LIBS platform zel_testsupport LABELS platform h49 h64 TIMEOUT 120
  ENV "DEVREG=$<TARGET_FILE:devreg>" "ZEL_STORE_LOCKER=$<TARGET_FILE:zel_store_locker>")
add_dependencies(platform_store_fault_test devreg zel_store_locker)

# Serial ports on pseudo-terminals.
zel_add_test(NAME platform_serial_port_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_port_test.cpp
  LIBS platform zel_testsupport util LABELS platform h31 h45 TIMEOUT 60)

# The layout check of windows (devctl layout and the desktop programs' tests).
zel_add_test(NAME platform_layout_check_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/layout_check_test.cpp
  LIBS platform Qt6::Widgets LABELS platform h51 h61 TIMEOUT 60)
# Push buttons drawn as a keyboard's keys, in a scrolled picture too: a cut caption is named.
zel_test_part(PARENT platform_layout_check_test NAME platform_layout_check_key_captions
  FILTER *APushButtonShowsItsWholeCaption* TIMEOUT 60 LABELS platform h59)

# Network namespaces a killed test program noted go with it.
zel_add_test(NAME testsupport_netns_guard_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/netns_guard_test.cpp
  LIBS zel_testsupport LABELS platform h53 TIMEOUT 60)

# Replacing a file through a symbolic link, and a file its writer may not
# write (run as nobody when the test runs as root), by every writer, a
# received file's among them.
zel_add_test(NAME platform_file_replacement_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_replacement_test.cpp
  LIBS platform zel_testsupport LABELS platform h58 h61 h63 TIMEOUT 60)
# Files received piece by piece: the target untouched until the whole file
# is committed, never a write through a link at a name of the scheme, a
# target that is no file refused, a failed write never committed, a killed
# writer's file swept once it has ended and never a file of the user's.
zel_add_test(NAME platform_received_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/received_file_test.cpp
  LIBS platform zel_testsupport LABELS platform h63 TIMEOUT 60)
# Sets of files replaced as one: failures before the commit, a writer
# killed after each step, repair of what it left checked against the commit
# record, records of any text.
zel_add_test(NAME platform_file_set_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_set_test.cpp
  LIBS platform zel_testsupport LABELS platform h55 h58 h61 TIMEOUT 120)

# New files as the umask says, replaced files with their own bits, sets
# written through their links; the signals a started program gets at their
# defaults; a keeper that cannot adopt programs.
zel_test_part(PARENT platform_file_replacement_test NAME platform_new_file_modes_test
  FILTER FileReplacement.NewFilesFollowTheUmask TIMEOUT 60 LABELS platform h59 h63)
zel_test_part(PARENT platform_file_set_test NAME platform_file_set_links_test
  FILTER LinkedFileSet.* TIMEOUT 120 LABELS platform h59 h61)
zel_test_part(PARENT platform_process_test NAME platform_started_program_signals_test
  FILTER Processes.AStartedProgramGetsTheSignalsItsStarterSetAsideAtTheirDefaults TIMEOUT 60 LABELS platform h59)
zel_test_part(PARENT platform_process_test NAME platform_keeper_without_subreaper_test
  FILTER Processes.AKeeperThatCannotAdoptStartsNothingAndSaysWhy TIMEOUT 60 LABELS platform h59)
zel_test_part(PARENT platform_store_fault_test NAME platform_store_size_limit_test
  FILTER RegistryFaultTest.AWritePastTheFileSizeLimitNamesItsCause TIMEOUT 60 LABELS platform h59)

# Who may read a replaced file: every writer gives the new file the old
# one's owner, group, bits, ACL and extended attributes, or writes the file
# in place where a new file cannot take them (a set is refused); an
# in-place write that cannot be whole changes nothing (a small tmpfs, a
# file-size limit). Needs root: the files belong to other users.
zel_add_test(NAME platform_replaced_file_access_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/replaced_file_access_test.cpp
  LIBS platform zel_testsupport LABELS platform h61 h63 h64 TIMEOUT 120)
# Sets of files in shared folders: a save that cannot be carried out leaves
# nothing, one whose rename fails is never carried out later, and a commit
# record is carried out only where its writer could have done it. Needs
# root: the files belong to other users.
zel_add_test(NAME platform_shared_folder_file_set_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shared_folder_file_set_test.cpp
  LIBS platform zel_testsupport LABELS platform h61 h62 TIMEOUT 120)
# The registry's files are private whatever the umask, narrowed when found
# wider, and a root-run tool leaves a user's machine to the user.
zel_add_test(NAME platform_registry_private_files_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_private_files_test.cpp
  LIBS platform zel_testsupport LABELS platform h61 h64 TIMEOUT 60
  ENV "DEVREG=$<TARGET_FILE:devreg>")
add_dependencies(platform_registry_private_files_test devreg)

# A file written in place is written whole or not at all: a writer killed
# at any point (strace's injected SIGKILL at each step, and at random times)
# leaves the file old, new, or torn with a whole copy of its old contents
# that the owner's next open puts back; the copy is open to whoever may use
# the file, is applied once, only to its file and only where its writer
# could write it, and goes. Needs root: the file is user 1000's, nobody
# writes it.
add_executable(zel_in_place_writer ${CMAKE_CURRENT_LIST_DIR}/in_place_writer.cpp)
zel_test_code(zel_in_place_writer)
target_link_libraries(zel_in_place_writer PRIVATE platform)
zel_add_test(NAME platform_write_in_place_journal_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/write_in_place_journal_test.cpp
  LIBS platform zel_testsupport LABELS platform h63 TIMEOUT 300
  ENV "ZEL_IN_PLACE_WRITER=$<TARGET_FILE:zel_in_place_writer>")
add_dependencies(platform_write_in_place_journal_test zel_in_place_writer)
# Its many random kills, with a time limit of their own for a loaded machine.
zel_test_part(PARENT platform_write_in_place_journal_test NAME platform_write_in_place_random_kills_test
  FILTER WriteInPlaceJournal.RandomKillsLeaveTheFileOldOrNewWhole TIMEOUT 600 LABELS platform h63)
# Every writer refuses a device node or a FIFO in its target's place (or
# behind a link) and leaves it as it was.
zel_test_part(PARENT platform_file_replacement_test NAME platform_device_or_fifo_refused_test
  FILTER FileReplacement.ADeviceOrAFifoIsRefusedAndStaysWhatItWas TIMEOUT 60 LABELS platform h63)
# A set whose later rename fails (a real bind mount: EBUSY) keeps its record
# until it is whole: the next open names it, the one after the mount is gone
# finishes it.
zel_test_part(PARENT platform_shared_folder_file_set_test NAME platform_set_unfinished_rename_test
  FILTER SharedFolderFileSet.ASaveWhoseLaterRenameFailsIsFinishedOrNamedByTheNextOpen TIMEOUT 60 LABELS platform h63)
# devreg: one number for each kind of failure of the store and the system's
# cause every time (a read-only mount, a folder the user may not write, a
# file-size limit while the store is opened or written).
zel_test_part(PARENT platform_store_fault_test NAME platform_store_failure_causes_test
  FILTER RegistryFaultTest.EachKindOfFailureHasOneNumberAndItsCause TIMEOUT 60 LABELS platform h64)
# A stream's close ends with the cause of the write in place that failed.
zel_test_part(PARENT platform_write_in_place_journal_test NAME platform_stream_close_cause_test
  FILTER WriteInPlaceJournal.AFailedWriteThatCannotBePutBackEndsWithItsCauseAndTheNextOpenPutsItBack TIMEOUT 60
  LABELS platform h64)
