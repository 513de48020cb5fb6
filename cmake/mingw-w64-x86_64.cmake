# Toolchain for building vkrflash for 64-bit Windows on Linux with
# mingw-w64 (the "posix" thread model of the Debian packages).  Use with
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
# The executables are linked statically so that they need no compiler
# runtime DLLs beside them; they import only system DLLs and the card
# library.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VKR_MINGW_TRIPLE x86_64-w64-mingw32)

# Prefer the posix thread-model driver; fall back to the default one.
find_program(CMAKE_CXX_COMPILER NAMES ${VKR_MINGW_TRIPLE}-g++-posix ${VKR_MINGW_TRIPLE}-g++ REQUIRED)
find_program(VKR_DLLTOOL NAMES ${VKR_MINGW_TRIPLE}-dlltool REQUIRED)
# The resource compiler, for the executables' version resources.
find_program(CMAKE_RC_COMPILER NAMES ${VKR_MINGW_TRIPLE}-windres REQUIRED)

# Look for libraries and headers only in the target's own root, programs
# only on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VKR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
