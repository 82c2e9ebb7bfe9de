# CMake toolchain file: cross-build for Windows x86-64 with Debian's MinGW-w64 GCC, posix
# threads variant (std::thread, std::mutex). Tests run under Wine via scripts/wine_run.sh.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Tools come from scripts/install_deps.sh windows. Libraries, headers and packages are
# searched only under the MinGW sysroot and the folders in ARBOR_WINDOWS_FIND_ROOTS
# (cache variable or environment variable, ';' separated, e.g. the LightGBM prefix made by
# scripts/build_lightgbm_windows.sh). The repository's default LightGBM prefix
# .deps/lightgbm-<version>/windows is added when it exists.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ARBOR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${ARBOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ARBOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${ARBOR_MINGW_TRIPLE}-windres)
set(CMAKE_AR           ${ARBOR_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB       ${ARBOR_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

# The repository root (this file lives in <root>/cmake).
get_filename_component(ARBOR_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

set(CMAKE_FIND_ROOT_PATH /usr/${ARBOR_MINGW_TRIPLE})
if(DEFINED ARBOR_WINDOWS_FIND_ROOTS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ARBOR_WINDOWS_FIND_ROOTS})
elseif(DEFINED ENV{ARBOR_WINDOWS_FIND_ROOTS})
  string(REPLACE ":" ";" _arbor_roots "$ENV{ARBOR_WINDOWS_FIND_ROOTS}")
  list(APPEND CMAKE_FIND_ROOT_PATH ${_arbor_roots})
endif()
file(GLOB _arbor_lgbm_prefixes LIST_DIRECTORIES true "${ARBOR_SOURCE_ROOT}/.deps/lightgbm-*/windows")
list(APPEND CMAKE_FIND_ROOT_PATH ${_arbor_lgbm_prefixes})
# try_compile projects read this file again; pass the roots on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARBOR_WINDOWS_FIND_ROOTS)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Import libraries first (lib_lightgbm.dll.a), then static archives.
set(CMAKE_FIND_LIBRARY_PREFIXES lib "")
set(CMAKE_FIND_LIBRARY_SUFFIXES .dll.a .a .lib)

# add_test() commands and try_run() run through Wine. DLL folders for a test come from
# ARBOR_WINE_DLL_PATH (set it in the test's ENVIRONMENT property) or sit beside the exe.
set(CMAKE_CROSSCOMPILING_EMULATOR "${ARBOR_SOURCE_ROOT}/scripts/wine_run.sh")
