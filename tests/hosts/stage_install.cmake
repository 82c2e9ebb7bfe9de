# cmake -DBUILD_DIR=<build> -DSTAGE=<prefix> -DCONFIG=<build type> -P stage_install.cmake
# A fresh staging install of the build tree.
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${STAGE}" --config "${CONFIG}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
