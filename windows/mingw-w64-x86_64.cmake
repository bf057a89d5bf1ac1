# Cross-build of the extension modules for the official CPython 3.12 on
# 64-bit Windows with Debian's MinGW-w64 (the POSIX threads flavour, which
# std::thread needs). mk/windows.mk gives FindPython the target's Python
# whole (Python_INCLUDE_DIR: the 3.12 include folder with windows/pyconfig.h;
# Python_LIBRARY: libpython312.a, made from the runtime's python312.dll;
# Python_SOABI), so that it asks the Linux build interpreter nothing about it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_STRIP ${triple}-strip CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Every MinGW runtime library (libgcc, libstdc++, libwinpthread) linked in:
# a module then needs python312.dll and system DLLs alone, as the official
# runtime's folder provides them.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
