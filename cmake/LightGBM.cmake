# Locates LightGBM (headers and lib_lightgbm) and defines the imported target
# LightGBM::lightgbm. ARBOR_LIGHTGBM_ROOT names an existing install prefix;
# without it the pinned release is fetched into the ignored .deps/ cache.
# The pinned release: cmake/lightgbm.version, the one place that names it.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/lightgbm.version" _lgbm_pinned LIMIT_COUNT 1)
set(ARBOR_LIGHTGBM_VERSION "${_lgbm_pinned}" CACHE STRING "LightGBM release to fetch when no prefix is given")
set(ARBOR_LIGHTGBM_ROOT "" CACHE PATH "Prefix of an existing LightGBM install (include/LightGBM/c_api.h, lib_lightgbm)")
set(ARBOR_LIGHTGBM_SANITIZE "" CACHE STRING "Build LightGBM from source with these sanitizers (e.g. address,undefined)")
if(ARBOR_LIGHTGBM_SANITIZE AND NOT WIN32)
  include("${CMAKE_CURRENT_LIST_DIR}/LightGBMSource.cmake")
  return()
endif()

if(WIN32)
  set(_lgbm_platform windows)
  set(_lgbm_fetch "${PROJECT_SOURCE_DIR}/scripts/fetch_lightgbm_windows.sh")
else()
  set(_lgbm_platform linux)
  set(_lgbm_fetch "${PROJECT_SOURCE_DIR}/scripts/fetch_lightgbm.sh")
endif()

if(NOT ARBOR_LIGHTGBM_ROOT)
  set(_lgbm_prefix "${PROJECT_SOURCE_DIR}/.deps/lightgbm-${ARBOR_LIGHTGBM_VERSION}/${_lgbm_platform}")
  if(NOT EXISTS "${_lgbm_prefix}/include/LightGBM/c_api.h")
    message(STATUS "Fetching LightGBM ${ARBOR_LIGHTGBM_VERSION} with ${_lgbm_fetch}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env "LIGHTGBM_VERSION=${ARBOR_LIGHTGBM_VERSION}"
                            bash "${_lgbm_fetch}"
                    RESULT_VARIABLE _lgbm_fetch_status)
    if(NOT _lgbm_fetch_status EQUAL 0)
      message(FATAL_ERROR "Fetching LightGBM failed; run ${_lgbm_fetch} or set ARBOR_LIGHTGBM_ROOT")
    endif()
  endif()
else()
  set(_lgbm_prefix "${ARBOR_LIGHTGBM_ROOT}")
endif()

# The prefix is a path of the build machine, also when cross-compiling.
find_path(LightGBM_INCLUDE_DIR LightGBM/c_api.h PATHS "${_lgbm_prefix}/include" NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)

add_library(LightGBM::lightgbm SHARED IMPORTED)
set_target_properties(LightGBM::lightgbm PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${LightGBM_INCLUDE_DIR}")
if(WIN32)
  find_file(LightGBM_RUNTIME lib_lightgbm.dll PATHS "${_lgbm_prefix}/bin" "${_lgbm_prefix}/lib" NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_library(LightGBM_IMPLIB NAMES lib_lightgbm.dll lightgbm lib_lightgbm PATHS "${_lgbm_prefix}/lib" NO_DEFAULT_PATH
               NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set_target_properties(LightGBM::lightgbm PROPERTIES IMPORTED_LOCATION "${LightGBM_RUNTIME}"
                                                      IMPORTED_IMPLIB "${LightGBM_IMPLIB}")
  # Runtime DLLs shipped beside lib_lightgbm.dll (a MinGW build's libgomp and
  # the like): they go wherever lib_lightgbm.dll goes.
  get_filename_component(_lgbm_bin "${LightGBM_RUNTIME}" DIRECTORY)
  file(GLOB LightGBM_RUNTIME_DEPENDENCIES "${_lgbm_bin}/*.dll")
  list(REMOVE_ITEM LightGBM_RUNTIME_DEPENDENCIES "${LightGBM_RUNTIME}")
else()
  find_file(LightGBM_RUNTIME lib_lightgbm.so PATHS "${_lgbm_prefix}/lib" "${_lgbm_prefix}/lib64" NO_DEFAULT_PATH
            REQUIRED)
  set_target_properties(LightGBM::lightgbm PROPERTIES IMPORTED_LOCATION "${LightGBM_RUNTIME}"
                                                      IMPORTED_SONAME "lib_lightgbm.so")
  # The OpenMP runtime that lib_lightgbm.so names among its needed libraries
  # (libgomp.so.1 for the official build). A LightGBM without OpenMP needs
  # none; the library then links libgomp, whose setting LightGBM never reads.
  set(LightGBM_OPENMP_RUNTIME "libgomp.so.1")
  find_program(ARBOR_READELF NAMES readelf "${CMAKE_READELF}")
  if(ARBOR_READELF)
    execute_process(COMMAND "${ARBOR_READELF}" -d "${LightGBM_RUNTIME}" OUTPUT_VARIABLE _lgbm_dynamic
                    RESULT_VARIABLE _lgbm_readelf_status)
    if(_lgbm_readelf_status EQUAL 0 AND _lgbm_dynamic MATCHES "\\[(libgomp\\.so[.0-9]*|libomp\\.so[.0-9]*|libiomp5\\.so)\\]")
      set(LightGBM_OPENMP_RUNTIME "${CMAKE_MATCH_1}")
    endif()
  endif()
  message(STATUS "LightGBM OpenMP runtime: ${LightGBM_OPENMP_RUNTIME}")
endif()
message(STATUS "LightGBM: ${LightGBM_RUNTIME}")
