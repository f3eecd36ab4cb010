# Tests of the screen-format editor's screen editing: the grid's editing
# rules without a window, and the screen edit control, the Setup dialog and
# the program's windows driven in-process (offscreen) with screenshots.
find_package(Qt6 COMPONENTS Widgets Test REQUIRED)
set(PLOMBER_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

zel_add_test(NAME plomber_screen_grid_edit_test
  SOURCES ${PLOMBER_TEST_DIR}/screen_grid_edit_test.cpp
  LIBS plomber_model LABELS desktop h41)
