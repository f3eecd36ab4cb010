# Tests of the screen-format editor's model and files: the project files
# saved and opened again, with every parameter file loaded by the hand-held's
# screen-format loader; sfmtool and the files demonstration.
zel_add_test(NAME plomber_project_files_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/project_files_test.cpp
  LIBS plomber_model engine_common LABELS desktop h41 h60 h61 h63 TIMEOUT 120
  ENV "PLOMBER_FIXTURES=${CMAKE_CURRENT_LIST_DIR}/fixtures")
target_include_directories(plomber_project_files_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/engtool)

zel_add_test(NAME plomber_document_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plomber_document_test.cpp
  LIBS plomber_doc zel_testsupport LABELS desktop h41 h55 h58 TIMEOUT 60)
zel_desktop_target(plomber_document_test)

# The three project files as one set: sfmtool's save killed at random
# moments, onto a full disk (a tmpfs in a mount namespace of the test's own;
# skipped without root) and past a file-size limit; a set that cannot be
# made whole named on opening; a save killed at its commit and a new file
# lost or changed, then the project dumped.
zel_add_test(NAME plomber_screen_format_set_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_format_set_test.cpp
  LIBS plomber_model zel_testsupport LABELS desktop h55 h58 TIMEOUT 300
  ENV "SFMTOOL=$<TARGET_FILE:sfmtool>")
add_dependencies(plomber_screen_format_set_test sfmtool)
# sfmtool resave under umask 077, onto a set with its own modes and onto a
# set of symbolic links.
zel_test_part(PARENT plomber_screen_format_set_test NAME plomber_set_modes_and_links_test
  FILTER ScreenFormatSet.ASaveKeepsModesAndLinksAndMakesNewFilesAsTheUmaskSays TIMEOUT 60 LABELS desktop h59)

# The files demonstration: committed projects saved again with sfmtool and
# every written .tsf loaded by the hand-held's loader (engtool tsf). Work
# with no waits (a few dozen program starts): its limit leaves room for a
# busy machine.
zel_demo_test(NAME plomber_sfm_files_demo
  COMMAND desktop/editors/demo/sfm-files.sh @BUILD@ @OUT@ OUT_DIR sfm-files-demo
  PROPERTIES LABELS "desktop;h41" TIMEOUT 120)

# Tests of the screen-format editor's screen editing: the grid's editing
# rules without a window, and the screen edit control, the Setup dialog and
# the program's windows driven in-process (offscreen) with screenshots.
find_package(Qt6 COMPONENTS Widgets Test REQUIRED)
set(PLOMBER_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

zel_add_test(NAME plomber_screen_grid_edit_test
  SOURCES ${PLOMBER_TEST_DIR}/screen_grid_edit_test.cpp
  LIBS plomber_model LABELS desktop h41)

# The windows, offscreen; their pictures are written to shots/ here.
set(PLOMBER_SHOTS ${CMAKE_CURRENT_BINARY_DIR}/shots)
foreach(t screen_edit_ctrl_test setup_dlg_test plomber_windows_test)
  zel_add_test(NAME plomber_${t}
    SOURCES ${PLOMBER_TEST_DIR}/${t}.cpp
    LIBS plomber_ui zel_testsupport Qt6::Test LABELS desktop h41 TIMEOUT 120
    ENV "PLOMBER_SHOTS=${PLOMBER_SHOTS}")
  zel_desktop_target(plomber_${t})
endforeach()
# The windows test also places the terminal page window beside the frame.
set_tests_properties(plomber_plomber_windows_test PROPERTIES LABELS "desktop;h41;h51")
# The edit control also refuses what the terminal's cells cannot show.
set_tests_properties(plomber_screen_edit_ctrl_test PROPERTIES LABELS "desktop;h41;h63")

# The host view's and page window's commands on the model, with the written
# parameter file read by the hand-held's loader.
zel_add_test(NAME plomber_format_commands_test
  SOURCES ${PLOMBER_TEST_DIR}/format_commands_test.cpp
  LIBS plomber_model engine_common LABELS desktop h42 TIMEOUT 60)
target_include_directories(plomber_format_commands_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/engtool)

# A test of the program driven in-process, offscreen, with pictures in
# shots/: plomber_window_test(NAME LABEL... [ENV VALUE...]).
function(plomber_window_test name)
  cmake_parse_arguments(W "" "" "LABELS;ENV" ${ARGN})
  zel_add_test(NAME plomber_${name}
    SOURCES ${PLOMBER_TEST_DIR}/${name}.cpp
    LIBS plomber_ui zel_testsupport Qt6::Test engine_common LABELS desktop ${W_LABELS} TIMEOUT 120
    ENV "PLOMBER_SHOTS=${PLOMBER_SHOTS};${W_ENV}")
  zel_desktop_target(plomber_${name})
  target_include_directories(plomber_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tools/engtool)
endfunction()

# The host view and the terminal page window driven through the program's
# commands, offscreen, with pictures.
plomber_window_test(host_view_test LABELS h42)

# The page dialogs opened through the program's menus and worked through
# their controls, offscreen, with pictures; what they change is read from
# the saved parameter file by the hand-held's loader.
plomber_window_test(page_dialogs_test LABELS h42)

# Hand-written projects opened in the program and saved with nothing and
# with one thing changed, each save compared by bytes and by the hand-held's
# screen-format loader (engtool tsf) with what was read.
plomber_window_test(screen_format_round_trip_test LABELS h60 h63 ENV "ENGTOOL=$<TARGET_FILE:engtool>")
add_dependencies(plomber_screen_format_round_trip_test engtool)

# sfmtool run by the users of one computer: another user's save in a
# sticky folder refused and never applied later, root's save keeping a
# user's owners, group, ACL and attributes, a project two of whose files
# are one file refused with that cause.
zel_add_test(NAME plomber_shared_project_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shared_project_test.cpp
  LIBS platform zel_testsupport LABELS desktop h61 TIMEOUT 120
  ENV "SFMTOOL=$<TARGET_FILE:sfmtool>")
add_dependencies(plomber_shared_project_test sfmtool)
# A save whose rename fails after its commit record (strace's injected EIO)
# keeps the record, and the next open finishes the set.
zel_test_part(PARENT plomber_screen_format_set_test NAME plomber_set_failed_rename_finished_test
  FILTER ScreenFormatSet.ASaveWhoseRenameFailsAfterItsRecordIsFinishedByTheNextOpen TIMEOUT 60 LABELS desktop h63)
