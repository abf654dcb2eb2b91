# The 64-bit sub-build (configured by cmake/Launcher64.cmake with the x86-64
# toolchain): the same launcher sources as launcher64.exe, the stand-ins of a
# 64-bit Java runtime that the tests load into it, the DLLs the natives'
# tests plant in its process, the programs they run beside it, and the unit
# tests. No tests of its own: the main build runs them all.
add_subdirectory(src/c/windows)
foreach(support testruntime testvm splashscreen fakepicker fakenetapi testchild pipepeer testservice aclprobe)
  add_subdirectory(tests/support/${support})
endforeach()
add_subdirectory(tests)
