# Install rules and the package files that hosts build against:
#   include/arbor.h
#   Linux:   lib/libarbor.so.1.0.0 (soname libarbor.so.1) with the libarbor.so.1 and
#            libarbor.so links, and lib_lightgbm.so beside it ($ORIGIN runpath);
#   Windows: bin/arbor.dll with lib_lightgbm.dll beside it, lib/libarbor.dll.a (MinGW),
#            lib/arbor.lib (MSVC, made by llvm-dlltool) and lib/arbor.def;
#   lib/cmake/arbor/arborConfig.cmake, arborConfigVersion.cmake and arborTargets*.cmake
#            (imported target arbor::arbor);
#   Linux:   lib/pkgconfig/arbor.pc;
#   share/doc/arbor/: README.md, LICENSE, THIRD-PARTY-NOTICES, CHANGELOG.md (and WINDOWS.txt).
# cmake/package.cmake makes the release archives of this layout.
# LightGBM is a private dependency: the exported target carries neither its headers nor
# its link library, only the runtime file installed beside the library.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ARBOR_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/arbor" CACHE STRING
    "Install folder of arborConfig.cmake, relative to the prefix")
set(ARBOR_INSTALL_EXTRA_RUNTIME "" CACHE STRING
    "Further runtime files (e.g. compiler runtime DLLs) to install beside the library")

install(TARGETS arbor EXPORT arborTargets
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development)
install(FILES "${PROJECT_SOURCE_DIR}/include/arbor.h"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT development)

if(WIN32)
  # MSVC's linker takes an import library of its own format, made from the .def file that
  # the link writes; MinGW consumers keep libarbor.dll.a.
  find_program(ARBOR_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED
               DOC "llvm-dlltool, which makes the MSVC import library arbor.lib")
  set(_arbor_def "$<TARGET_FILE_DIR:arbor>/arbor.def")
  set(_arbor_msvc_implib "$<TARGET_FILE_DIR:arbor>/arbor.lib")
  add_custom_command(TARGET arbor POST_BUILD
    COMMAND "${ARBOR_LLVM_DLLTOOL}" -m i386:x86-64 -d "${_arbor_def}" -D "$<TARGET_FILE_NAME:arbor>"
            -l "${_arbor_msvc_implib}"
    VERBATIM)
  install(FILES "${_arbor_def}" "${_arbor_msvc_implib}" DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development)
endif()

set(_arbor_docs README.md LICENSE THIRD-PARTY-NOTICES CHANGELOG.md)
if(WIN32)
  list(APPEND _arbor_docs docs/WINDOWS.txt)
endif()
list(TRANSFORM _arbor_docs PREPEND "${PROJECT_SOURCE_DIR}/")
install(FILES ${_arbor_docs} DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT documentation)

# lib_lightgbm in the folder the loader searches first for the library's imports: beside
# arbor.dll on Windows, beside libarbor.so (found through its $ORIGIN runpath) elsewhere.
if(WIN32)
  set(_arbor_runtime_dir "${CMAKE_INSTALL_BINDIR}")
else()
  set(_arbor_runtime_dir "${CMAKE_INSTALL_LIBDIR}")
endif()
get_target_property(_arbor_lgbm_runtime LightGBM::lightgbm IMPORTED_LOCATION)
install(FILES "${_arbor_lgbm_runtime}" ${ARBOR_INSTALL_EXTRA_RUNTIME}
        DESTINATION "${_arbor_runtime_dir}" COMPONENT runtime)

install(EXPORT arborTargets NAMESPACE arbor:: DESTINATION "${ARBOR_INSTALL_CMAKEDIR}" COMPONENT development)
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/arborConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/package/arborConfig.cmake"
  INSTALL_DESTINATION "${ARBOR_INSTALL_CMAKEDIR}")
# Same major version: the major number is the soname's. The 64-bit check stays on.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/arborConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/package/arborConfig.cmake"
              "${PROJECT_BINARY_DIR}/package/arborConfigVersion.cmake"
        DESTINATION "${ARBOR_INSTALL_CMAKEDIR}" COMPONENT development)

# arbor.pc locates its prefix from its own folder, so a staged or moved tree works.
# Windows hosts build through CMake or the import libraries, not pkg-config.
if(NOT WIN32)
  function(_arbor_pc_dir var dir)
    if(IS_ABSOLUTE "${dir}")
      set(${var} "${dir}" PARENT_SCOPE)
    else()
      set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
    endif()
  endfunction()
  set(ARBOR_PC_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  if(IS_ABSOLUTE "${ARBOR_PC_INSTALL_DIR}")
    set(ARBOR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH _arbor_pc_up "/${ARBOR_PC_INSTALL_DIR}" "/")
    string(REGEX REPLACE "/$" "" _arbor_pc_up "${_arbor_pc_up}")
    set(ARBOR_PC_PREFIX "\${pcfiledir}/${_arbor_pc_up}")
  endif()
  _arbor_pc_dir(ARBOR_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  _arbor_pc_dir(ARBOR_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/arbor.pc.in" "${PROJECT_BINARY_DIR}/package/arbor.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/package/arbor.pc" DESTINATION "${ARBOR_PC_INSTALL_DIR}" COMPONENT development)
endif()

include("${CMAKE_CURRENT_LIST_DIR}/package.cmake")
