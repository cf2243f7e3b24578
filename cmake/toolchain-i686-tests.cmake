# The 32-bit lane's test build: the same sources for 32-bit Windows with the
# posix thread model, which GoogleTest needs. The deliverables themselves
# come from the win32-model build (toolchain-i686.cmake); this tree builds
# the 32-bit unit tests and the test network module.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-i686.cmake)
set(CMAKE_C_COMPILER   i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
set(TESSEL_LANE32 ON)
