# launcher64.exe: this source tree built again with the x86-64 toolchain in
# ${CMAKE_BINARY_DIR}/x64 (one CMake build cannot use two compilers for the
# same targets). It loads 64-bit Java runtimes; the 32-bit launcher.exe loads
# 32-bit ones.
set(FVN_BUILD64 ${CMAKE_BINARY_DIR}/x64)
set(FVN_LAUNCHER64 ${FVN_BUILD64}/src/c/windows/launcher64.exe)
ExternalProject_Add(width64
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${FVN_BUILD64}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-x86_64-mingw.cmake
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DFVN_JDK_INCLUDE=${FVN_JDK_INCLUDE}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${FVN_LAUNCHER64})
