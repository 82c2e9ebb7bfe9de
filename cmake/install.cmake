# Install rules and the package files that hosts build against:
#   include/arbor.h
#   Linux:   lib/libarbor.so.1.0.0 (soname libarbor.so.1) with the libarbor.so.1 and
#            libarbor.so links, and lib/arbor/lib_lightgbm.so (run path $ORIGIN/arbor:$ORIGIN);
#   Windows: bin/arbor.dll with lib_lightgbm.dll beside it, lib/libarbor.dll.a (MinGW),
#            lib/arbor.lib (MSVC, made by llvm-dlltool) and lib/arbor.def;
#   lib/cmake/arbor/arborConfig.cmake, arborConfigVersion.cmake and arborTargets*.cmake
#            (imported target arbor::arbor);
#   lib/pkgconfig/arbor.pc (on Windows for MinGW-w64 hosts);
#   share/doc/arbor/: README.md, LICENSE, THIRD-PARTY-NOTICES, CHANGELOG.md, WINDOWS.txt,
#            docs/api.md, docs/releases.md, examples/c/CMakeLists.txt and host.c.
# cmake/package.cmake makes the release archives of this layout.
# LightGBM is a private dependency: the exported target carries neither its headers nor
# its link library; the package's arbor::lightgbm names its runtime file, a dependency
# of arbor::arbor at run time (arborConfig.cmake.in).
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

# What a host developer reads, laid out as in the source tree so that the documents' links
# hold: the archive's own README (docs/package/README.md, which links only what is shipped),
# the API reference and release notes under docs/, the Windows notes, the licenses, the
# changelog, and the C example host with the CMake file that builds it against this install.
install(FILES "${PROJECT_SOURCE_DIR}/docs/package/README.md" LICENSE THIRD-PARTY-NOTICES CHANGELOG.md
        DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT documentation)
install(FILES docs/api.md docs/releases.md DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs" COMPONENT documentation)
install(FILES examples/c/CMakeLists.txt examples/c/host.c
        DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples/c" COMPONENT documentation)
# WINDOWS.txt for Notepad and other Windows readers: CR LF line ends, the version filled in.
configure_file("${PROJECT_SOURCE_DIR}/docs/WINDOWS.txt.in" "${PROJECT_BINARY_DIR}/package/WINDOWS.txt" @ONLY
               NEWLINE_STYLE CRLF)
install(FILES "${PROJECT_BINARY_DIR}/package/WINDOWS.txt" DESTINATION "${CMAKE_INSTALL_DOCDIR}"
        COMPONENT documentation)

# lib_lightgbm where the library's loader looks first: beside arbor.dll on Windows (the
# DLL's own folder); on Linux in lib/arbor/, a folder of arbor's own that the library's
# run path ($ORIGIN/arbor) names, so that the install neither overwrites nor takes another
# LightGBM in the prefix's lib/.
if(WIN32)
  set(_arbor_runtime_dir "${CMAKE_INSTALL_BINDIR}")
else()
  set(_arbor_runtime_dir "${CMAKE_INSTALL_LIBDIR}/arbor")
endif()
get_target_property(_arbor_lgbm_runtime LightGBM::lightgbm IMPORTED_LOCATION)
install(FILES "${_arbor_lgbm_runtime}" ${ARBOR_INSTALL_EXTRA_RUNTIME}
        DESTINATION "${_arbor_runtime_dir}" COMPONENT runtime)
get_filename_component(_arbor_lgbm_name "${_arbor_lgbm_runtime}" NAME)
set(ARBOR_LIGHTGBM_INSTALL_FILE "${_arbor_runtime_dir}/${_arbor_lgbm_name}")

install(EXPORT arborTargets NAMESPACE arbor:: DESTINATION "${ARBOR_INSTALL_CMAKEDIR}" COMPONENT development)
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/arborConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/package/arborConfig.cmake"
  INSTALL_DESTINATION "${ARBOR_INSTALL_CMAKEDIR}" PATH_VARS ARBOR_LIGHTGBM_INSTALL_FILE)
# Same major version: the major number is the soname's. The 64-bit check stays on.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/arborConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/package/arborConfig.cmake"
              "${PROJECT_BINARY_DIR}/package/arborConfigVersion.cmake"
        DESTINATION "${ARBOR_INSTALL_CMAKEDIR}" COMPONENT development)

# arbor.pc locates its prefix from its own folder, so a staged or moved tree works. On
# Windows it serves MinGW-w64 hosts (-larbor finds lib/libarbor.dll.a).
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
# The linker checks libarbor.so's own imports too: -rpath-link shows it lib_lightgbm in
# lib/arbor/ before any other in the folders a host passes with -rpath.
set(ARBOR_PC_LINK_EXTRA "")
if(NOT WIN32)
  set(ARBOR_PC_LINK_EXTRA " -Wl,-rpath-link,\${libdir}/arbor")
endif()
configure_file("${PROJECT_SOURCE_DIR}/cmake/arbor.pc.in" "${PROJECT_BINARY_DIR}/package/arbor.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/package/arbor.pc" DESTINATION "${ARBOR_PC_INSTALL_DIR}" COMPONENT development)

include("${CMAKE_CURRENT_LIST_DIR}/bindings.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/package.cmake")
