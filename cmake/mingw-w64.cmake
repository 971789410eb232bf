# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX
# thread model, so that std::thread works), linked statically so that a
# program needs no DLL beside it. Tests run under Wine (tools/wine-run).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# ctest, and the listing of each test program's cases, run the programs
# under Wine in a prefix of the build tree's own, whose windows are never
# shown (Wine's null graphics driver), so they need no display.
set(CMAKE_CROSSCOMPILING_EMULATOR env WANDLO_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WANDLO_WINE_GRAPHICS=null
  ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run)
