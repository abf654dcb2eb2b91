# Cross toolchain: 32-bit Windows executables (the launcher, the tests' programs).
set(FVN_MINGW_TRIPLE i686-w64-mingw32)
set(FVN_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
