# The 64-bit sub-build (configured by cmake/Launcher64.cmake with the x86-64
# toolchain): the same launcher sources as launcher64.exe, the stand-ins of
# a 64-bit Java runtime that the tests load into it, and the unit tests. No
# tests of its own: the main build runs them all.
add_subdirectory(src/c/windows)
foreach(support testruntime testvm splashscreen)
  add_subdirectory(tests/support/${support})
endforeach()
add_subdirectory(tests)
