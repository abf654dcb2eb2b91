# Test programs run under Wine with the build's private prefix.
set(FVN_SUPPORT_DIR ${CMAKE_SOURCE_DIR}/tests/support)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env FVN_BUILD=${CMAKE_BINARY_DIR} ${FVN_SUPPORT_DIR}/wine-run.sh)
