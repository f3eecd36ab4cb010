# Tests of the kavadrop codec: layouts written out from the protocol's
# tables, the stream reader under every cut of a stream and among bytes
# that are no request, and every decoder fed arbitrary bytes (run under the
# sanitizers in the asan build).
foreach(t kavadrop_codec_test kavadrop_fuzz_test)
  zel_add_test(NAME ${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp LIBS kavadrop
    LABELS desktop loader h27 h55 TIMEOUT 60)
endforeach()
