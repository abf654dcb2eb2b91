# The part of the cross toolchain both widths share: Debian's mingw-w64
# compilers of the posix thread model (std::thread and std::mutex exist) for
# FVN_MINGW_TRIPLE, set by the toolchain file of each width.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${FVN_MINGW_PROCESSOR})
set(CMAKE_C_COMPILER /usr/bin/${FVN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${FVN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/${FVN_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${FVN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The launcher links the C++ runtime of this compiler's win32 thread model.
set(FVN_WIN32_THREAD_CXX ${FVN_MINGW_TRIPLE}-g++-win32)
