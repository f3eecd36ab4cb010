# Tests of the VT/HP emulation, one group per behaviour.

# The VT/HP emulation: screen model, keyboard, VT and HP parsers.
foreach(t em_test vt_test hp_test stream_property_test)
  zel_add_test(NAME vt_${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
    LIBS engine_vt LABELS vt h19 TIMEOUT 60)
endforeach()

# Presentation-space windows, VT configuration family, VT session engine.
# The engine is driven through its session hooks (loopback fake host, and
# the real inetutils telnetd when it is installed).
zel_add_test(NAME vt_wps_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wps_test.cpp
  LIBS engine_wps LABELS vt h20 TIMEOUT 60)
target_include_directories(vt_wps_test PRIVATE ${CMAKE_SOURCE_DIR}/engine/common/tests)

zel_add_test(NAME vt_sess_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vt_sess_test.cpp
  LIBS engine_vt_session LABELS vt h20 h47 TIMEOUT 60)
target_include_directories(vt_sess_test PRIVATE ${CMAKE_SOURCE_DIR}/engine/common/tests)

zel_add_test(NAME vt_telnetd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vt_telnetd_test.cpp
  LIBS engine_vt_session zel_testsupport LABELS vt h20 TIMEOUT 60)
target_include_directories(vt_telnetd_test PRIVATE ${CMAKE_SOURCE_DIR}/engine/common/tests)

# The window against libvterm over the recorded program output of tools/vtref.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(VTERM QUIET IMPORTED_TARGET vterm)
endif()
if(VTERM_FOUND)
  zel_add_test(NAME vt_window_ref_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vt_window_ref_test.cpp
    LIBS engine_vt_session PkgConfig::VTERM LABELS vt h20 TIMEOUT 60)
  target_include_directories(vt_window_ref_test PRIVATE ${CMAKE_SOURCE_DIR}/engine/common/tests)
  target_compile_definitions(vt_window_ref_test PRIVATE
    ZEL_VTREF_FIXTURES="${CMAKE_SOURCE_DIR}/tools/vtref/fixtures")
endif()

# The screen formatter's run time and the VT script verbs.
# The verbs run with the formatter in the VT session engine (loopback fake
# host), and both against the real inetutils telnetd when it is installed.
zel_add_test(NAME vt_tsf_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vt_tsf_test.cpp
  LIBS engine_tsf LABELS vt h21 TIMEOUT 60)
target_include_directories(vt_tsf_test PRIVATE ${CMAKE_SOURCE_DIR}/engine/common/tests)

zel_add_test(NAME vt_script_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vt_script_test.cpp
  LIBS engine_vt_script LABELS vt h21 h57 TIMEOUT 60)
target_include_directories(vt_script_test PRIVATE ${CMAKE_SOURCE_DIR}/engine/common/tests)

zel_add_test(NAME vt_script_telnetd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vt_script_telnetd_test.cpp
  LIBS engine_vt_script zel_testsupport LABELS vt h21 TIMEOUT 60)
target_include_directories(vt_script_telnetd_test PRIVATE ${CMAKE_SOURCE_DIR}/engine/common/tests)
