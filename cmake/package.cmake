# Release archives made by CPack from a Release build of the install layout
# (cmake/install.cmake), one archive a platform:
#   arbor-<version>-windows-x64.zip      (cross build with MinGW-w64)
#   arbor-<version>-linux-x86_64.tar.gz
# each holding one folder of the archive's name, with a .sha256 file beside it.
# scripts/package.sh builds both and tests them.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x64)$")
  set(_arbor_processor x86_64)
  if(WIN32)
    set(_arbor_processor x64)
  endif()
else()
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _arbor_processor)
endif()
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(_arbor_system windows)
else()
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" _arbor_system)
endif()

set(CPACK_PACKAGE_NAME arbor)
set(CPACK_PACKAGE_VENDOR "The arbor developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Train and apply LightGBM models through a plain C interface")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "arbor-${PROJECT_VERSION}-${_arbor_system}-${_arbor_processor}")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
# Our own binaries lose their symbol tables; lib_lightgbm, installed as a file, stays
# byte for byte the release binary.
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
