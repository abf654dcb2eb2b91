# Cross toolchain: 64-bit (x86-64) Windows executables, for the 64-bit
# launcher and the test programs a 64-bit run needs.
set(FVN_MINGW_TRIPLE x86_64-w64-mingw32)
set(FVN_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
