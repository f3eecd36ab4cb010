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
  target_include_directories(plomber_${t} PRIVATE ${PROJECT_SOURCE_DIR}/tools/devctl/tests
    ${PROJECT_SOURCE_DIR}/desktop/common/tests)
endforeach()
