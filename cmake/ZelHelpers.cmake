# Helpers shared by every module's CMakeLists.
#
# zel_add_test(NAME <name> SOURCES <files...> LIBS <libs...> LABELS <labels...>
#              [TIMEOUT <seconds>] [ENV <VAR=value...>] [SHARDS <n>])
#   Builds one GoogleTest executable and registers it with CTest under the
#   given labels. Every test gets a time limit so that no run can hang, and
#   runs with the offscreen Qt platform. With SHARDS the program's tests are
#   dealt out (GoogleTest's sharding) to n CTest entries <name>_1 ... <name>_n
#   that run side by side: for programs whose time is spent waiting (a serial
#   line's rate, a peer's time-outs), not computing.
# zel_scale_timeout(<variable>)
#   A test's time limit for this build: the sanitizer build runs programs two
#   to three times slower, so its limits (and the patience the tests derive
#   from them) are twice the normal build's.
function(zel_scale_timeout var)
  if(ZEL_SANITIZE)
    math(EXPR scaled "${${var}} * 2")
    set(${var} ${scaled} PARENT_SCOPE)
  endif()
endfunction()

# zel_test_order()
#   Called in a folder that adds tests (the helpers here call it): at the end
#   of the folder, each of its tests that has no COST is given its time limit
#   as its cost. ctest -j starts the costlier tests first, and in a fresh
#   build folder (no times measured yet) that cost is all it knows: so the
#   tests allowed long start first instead of in the order they were
#   declared, and one of them that was declared last does not run on alone
#   at the end of the run. Once a folder's tests have run, ctest goes by
#   their measured times.
function(zel_test_order)
  get_property(scheduled DIRECTORY PROPERTY ZEL_TEST_ORDER)
  if(NOT scheduled)
    set_property(DIRECTORY PROPERTY ZEL_TEST_ORDER ON)
    cmake_language(DEFER CALL zel_test_costs)
  endif()
endfunction()

function(zel_test_costs)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(t IN LISTS tests)
    get_test_property(${t} COST cost)
    get_test_property(${t} TIMEOUT limit)
    if(NOT cost AND limit)
      set_tests_properties(${t} PROPERTIES COST ${limit})
    endif()
  endforeach()
endfunction()

function(zel_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  zel_scale_timeout(T_TIMEOUT)
  zel_test_order()
  add_executable(${T_NAME} ${T_SOURCES})
  zel_test_code(${T_NAME})
  # Its precompiled header is chosen once the folder's CMakeLists is read:
  # a desktop test (zel_desktop_target, called after this) takes the Qt one.
  # (A deferred call's arguments are read when it runs: the name goes in as
  # text.)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL zel_test_precompiled_header [[${T_NAME}]])")
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set(env "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp;ZEL_BUILD_DIR=${CMAKE_BINARY_DIR};ZEL_DEVICE_DIR=${ZEL_DEVICE_DIR};ZEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZEL_TEST_TIMEOUT=${T_TIMEOUT};${T_ENV}")
  if(NOT T_SHARDS)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
    return()
  endif()
  foreach(i RANGE 1 ${T_SHARDS})
    math(EXPR index "${i} - 1")
    add_test(NAME ${T_NAME}_${i} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME}_${i} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# zel_test_part(PARENT <test> NAME <name> FILTER <gtest pattern> TIMEOUT <s>
#               LABELS <labels...>)
#   The cases of a zel_add_test program that FILTER names, as a test of their
#   own with its labels and time limit (ZEL_TEST_TIMEOUT follows it), in the
#   parent's environment; the parent's run leaves them out (GTEST_FILTER), so
#   that each case runs once.
function(zel_test_part)
  cmake_parse_arguments(P "" "PARENT;NAME;FILTER;TIMEOUT" "LABELS" ${ARGN})
  zel_test_order()
  get_test_property(${P_PARENT} ENVIRONMENT env)
  add_test(NAME ${P_NAME} COMMAND ${P_PARENT} --gtest_filter=${P_FILTER})
  set_tests_properties(${P_NAME} PROPERTIES LABELS "${P_LABELS}" TIMEOUT ${P_TIMEOUT}
    ENVIRONMENT "${env};ZEL_TEST_TIMEOUT=${P_TIMEOUT}")
  # Every part of the parent so far: the last GTEST_FILTER of its
  # environment is the one its run sees.
  get_property(parts GLOBAL PROPERTY ZEL_TEST_PARTS_${P_PARENT})
  if(parts)
    string(APPEND parts ":")
  endif()
  string(APPEND parts "${P_FILTER}")
  set_property(GLOBAL PROPERTY ZEL_TEST_PARTS_${P_PARENT} "${parts}")
  set_property(TEST ${P_PARENT} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${parts}")
endfunction()

# zel_demo_test(NAME <name> COMMAND <script> <args...> [OUT_DIR <folder>] [NEW]
#               [PROPERTIES <test properties...>])
#   A demonstration the README names, run the way the README writes it: from
#   the top of the source tree, the script and its folders given as relative
#   paths, the script started by that relative path as a shell would. In the
#   arguments, @BUILD@ stands for the build folder and @OUT@ for the demo's output
#   folder (<folder> under the current build folder, the test's name by
#   default). These entries carry the label demo beside their own. The
#   sanitizer build runs the same demonstrations with absolute paths; NEW
#   marks one that only the normal build runs.
function(zel_demo_test)
  # PARSE_ARGV keeps a property value that is a list (LABELS "a;b") whole.
  cmake_parse_arguments(PARSE_ARGV 0 D "NEW" "NAME;OUT_DIR" "COMMAND;PROPERTIES")
  zel_test_order()
  if(NOT D_OUT_DIR)
    set(D_OUT_DIR ${D_NAME})
  endif()
  list(POP_FRONT D_COMMAND script)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${D_OUT_DIR})
  if(ZEL_SANITIZE)
    if(D_NEW)
      return()
    endif()
    set(build ${PROJECT_BINARY_DIR})
    set(command ${PROJECT_SOURCE_DIR}/${script})
  else()
    file(RELATIVE_PATH build ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    file(RELATIVE_PATH out ${PROJECT_SOURCE_DIR} ${out})
    # env starts the script by its relative path (CTest would make it absolute).
    set(command env ${script})
  endif()
  set(args)
  foreach(a IN LISTS D_COMMAND)
    if(a STREQUAL "@BUILD@")
      list(APPEND args ${build})
    elseif(a STREQUAL "@OUT@")
      list(APPEND args ${out})
    else()
      list(APPEND args ${a})
    endif()
  endforeach()
  add_test(NAME ${D_NAME} COMMAND ${command} ${args} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  if(D_PROPERTIES)
    set_tests_properties(${D_NAME} PROPERTIES ${D_PROPERTIES})
    get_test_property(${D_NAME} TIMEOUT limit)
    if(limit)
      zel_scale_timeout(limit)
      set_tests_properties(${D_NAME} PROPERTIES TIMEOUT ${limit})
      # The script's waits take their patience from it (testsupport/sh/patience.sh).
      set_property(TEST ${D_NAME} APPEND PROPERTY ENVIRONMENT ZEL_TEST_TIMEOUT=${limit})
    endif()
  endif()
  set_property(TEST ${D_NAME} APPEND PROPERTY LABELS demo)
  if(NOT ZEL_SANITIZE)
    set_property(TEST ${D_NAME} APPEND PROPERTY LABELS h53)
  endif()
endfunction()

# zel_test_code(<target>)
#   A target made only of test code (a test program, a stand-in, a driver):
#   compiled with the test options (ZEL_TEST_COMPILE_OPTIONS), not tuned for speed,
#   and seeing the shared test support headers (testsupport/include).
function(zel_test_code target)
  target_compile_options(${target} PRIVATE ${ZEL_TEST_COMPILE_OPTIONS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/testsupport/include)
  set_target_properties(${target} PROPERTIES ZEL_TEST_CODE ON)
endfunction()

# Precompiled headers of the test code. Every test program compiled Google
# Test's header once more for each of its files (about a second of the four
# or five a test file takes); so it comes precompiled, once, with the test
# options: zel_test_pch (Google Test) for the tests that
# zel_add_test makes, zel_test_qt_pch (the desktop's Qt headers and Google
# Test) for the test code of the desktop (zel_desktop_target). The
# headers are only the libraries' ones: a test still includes what it uses.
# ZEL_TEST_PCH=OFF builds the tests without them.
option(ZEL_TEST_PCH "Precompiled Google Test and Qt headers for the test programs" ON)
set(ZEL_TEST_PCH_HEADERS <gtest/gtest.h>)

# zel_test_precompiled_headers()
#   Makes the two targets whose precompiled headers the tests reuse (called
#   once, from testsupport/, before the modules: a header is found by its
#   users only when its target's folder comes before theirs).
function(zel_test_precompiled_headers)
  if(NOT ZEL_TEST_PCH)
    return()
  endif()
  # Not QtTest: its headers read macros that name each target's own folders
  # (QT_TESTCASE_BUILDDIR).
  set(qt_headers ${ZEL_QT_PCH_HEADERS} <QtWidgets/QApplication> ${ZEL_TEST_PCH_HEADERS})
  foreach(pch zel_test_pch zel_test_qt_pch)
    # The target compiles nothing but its header and an empty file (CMake
    # makes a target's header only for a target with a file that uses it).
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${pch}.cpp)
    file(CONFIGURE OUTPUT ${empty} CONTENT "// The precompiled header is this target's only product.\n")
    add_library(${pch} OBJECT ${empty})
    zel_test_code(${pch})
    zel_pch_ccache(${pch})
  endforeach()
  target_link_libraries(zel_test_pch PRIVATE GTest::gtest)
  target_precompile_headers(zel_test_pch PRIVATE ${ZEL_TEST_PCH_HEADERS})
  target_link_libraries(zel_test_qt_pch PRIVATE Qt6::Widgets GTest::gtest)
  target_precompile_headers(zel_test_qt_pch PRIVATE ${qt_headers})
endfunction()

# zel_test_precompiled_header(<test program>)
#   Google Test's precompiled header for a test program of zel_add_test that
#   has none yet (a desktop test has taken the Qt one).
function(zel_test_precompiled_header target)
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(NOT TARGET zel_test_pch OR reused)
    return()
  endif()
  zel_reuse_test_pch(${target} zel_test_pch)
endfunction()

# zel_reuse_test_pch(<target> <pch target>)
#   A test target compiling with one of the test precompiled headers. They
#   are made in a library target, so position-independent code (-fPIC) for
#   its users too: a header precompiled with -fPIC is refused by a compile
#   with -fPIE (-Winvalid-pch, an error here), which executables get.
function(zel_reuse_test_pch target pch)
  target_precompile_headers(${target} REUSE_FROM ${pch})
  target_compile_options(${target} PRIVATE -fPIC)
  zel_pch_ccache(${target})
endfunction()

# zel_pch_ccache(<target>)
#   ccache keeps the users of a precompiled header cached only with the
#   sloppiness such builds need (and the header named in the preprocessed
#   text, -fpch-preprocess), so a target with one gets them.
function(zel_pch_ccache target)
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CCACHE_PROGRAM}")
    target_compile_options(${target} PRIVATE -fpch-preprocess)
    # Clang writes the header files' times into the precompiled header and
    # checks them, which ccache cannot see: without them, ccache can keep the
    # compiles that use the header.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
    endif()
  endif()
endfunction()

# zel_device_program(<target> <device name>)
#   Stages a built program or library under build/device/ with the name it has
#   on the device (ZELCE5250.exe, fennick.dll), keeping its run bit.
function(zel_device_program target devname)
  zel_stage_program(${target} ${ZEL_DEVICE_DIR}/${devname})
endfunction()

# zel_stage_program(<target> <path>)
#   Copies a built program or library to `path` after each build of it.
function(zel_stage_program target path)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${path}
    VERBATIM)
endfunction()

# zel_com_server_library(<target> [DEVICE_NAME <name.dll>] SOURCES <files...> [LIBS <libs...>])
#   Builds an in-process server library: a loadable module whose only
#   exported names are the four entry points that ZEL_COM_SERVER defines
#   (platform/com_server.h); everything else, static libraries linked in
#   included, stays hidden. With DEVICE_NAME it is staged under build/device/.
function(zel_com_server_library target)
  cmake_parse_arguments(S "" "DEVICE_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${S_SOURCES})
  target_link_libraries(${target} PRIVATE platform ${S_LIBS})
  set_target_properties(${target} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                        VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  if(S_DEVICE_NAME)
    zel_device_program(${target} ${S_DEVICE_NAME})
  endif()
endfunction()

# Qt headers that every desktop target compiles once, as a precompiled header.
set(ZEL_QT_PCH_HEADERS <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QTimer>
    <QtGui/QKeySequence> <QtWidgets/QWidget> <QtWidgets/QDialog> <QtWidgets/QMainWindow>
    <QtWidgets/QLabel> <QtWidgets/QLineEdit> <QtWidgets/QComboBox> <QtWidgets/QPushButton>
    <QtWidgets/QCheckBox> <QtWidgets/QTabWidget> <QtWidgets/QTreeView> <QtWidgets/QListView>
    <QtWidgets/QLayout> <QtWidgets/QMenu> <QtWidgets/QMenuBar> <QtGui/QAction>
    <string> <vector> <map> <memory> <functional> <filesystem> <optional>)

# zel_desktop_target(<target>)
#   A Qt Widgets target of the desktop side: moc and uic run on it (dialogs
#   are Designer .ui forms beside their classes) and the Qt headers come
#   precompiled, once for all of them: desktop_common makes the header and
#   every other desktop target reuses it; test code (zel_test_code) reuses
#   zel_test_qt_pch, the same headers with Google Test, compiled with the
#   test options.
function(zel_desktop_target target)
  set_target_properties(${target} PROPERTIES AUTOMOC ON AUTOUIC ON)
  get_target_property(test_code ${target} ZEL_TEST_CODE)
  if(target STREQUAL "desktop_common")
    target_precompile_headers(${target} PRIVATE ${ZEL_QT_PCH_HEADERS})
    zel_pch_ccache(${target})
  elseif(test_code AND TARGET zel_test_qt_pch)
    # The header's Google Test macros (GTEST_HAS_PTHREAD) must be the
    # user's too.
    target_link_libraries(${target} PRIVATE GTest::gtest)
    zel_reuse_test_pch(${target} zel_test_qt_pch)
    # moc's collected output of test code is empty or nearly so (it
    # includes what it needs itself): loading the precompiled header for it
    # would cost each test more than it saves.
    get_target_property(autogen ${target} AUTOGEN_BUILD_DIR)
    if(NOT autogen)
      set(autogen ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen)
    endif()
    set_source_files_properties(${autogen}/mocs_compilation.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  else()
    target_precompile_headers(${target} REUSE_FROM desktop_common)
    zel_pch_ccache(${target})
  endif()
endfunction()

# zel_desktop_program(<target> <name>)
#   Stages a desktop program under build/desktop/ with its lower-case name.
function(zel_desktop_program target name)
  zel_stage_program(${target} ${ZEL_DESKTOP_DIR}/${name})
endfunction()
