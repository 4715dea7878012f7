# Cross-builds the 32-bit Windows DLL and its test programs on Debian with
# MinGW-w64 (package g++-mingw-w64-i686).
#
# The posix thread variant of the compiler is used: the win32 variant has no
# std::mutex or std::thread, which the test programs need. Everything is
# linked statically, so that MRXODBC.dll and the test programs import system
# DLLs only (no libgcc, libstdc++ or libwinpthread DLL to ship).
#
#   cmake -S . -B build-win32 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MRXODBC_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MRXODBC_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MRXODBC_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MRXODBC_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${MRXODBC_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MRXODBC_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${MRXODBC_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine; CTest puts the emulator in front of them.
find_program(MRXODBC_WINE wine)
if(MRXODBC_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MRXODBC_WINE})
endif()
