# cmake -DARCHIVE=<.zip|.tar.gz> -DDESTINATION=<folder> -DTOP=<folder name> -P unpack.cmake
# Unpacks ARCHIVE into an empty DESTINATION, where it must make the one folder TOP.
file(REMOVE_RECURSE "${DESTINATION}")
file(MAKE_DIRECTORY "${DESTINATION}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${ARCHIVE}" WORKING_DIRECTORY "${DESTINATION}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "unpacking ${ARCHIVE} failed: ${status}")
endif()
file(GLOB entries RELATIVE "${DESTINATION}" "${DESTINATION}/*")
if(NOT entries STREQUAL TOP OR NOT IS_DIRECTORY "${DESTINATION}/${TOP}")
  message(FATAL_ERROR "${ARCHIVE} unpacks to '${entries}', not the one folder ${TOP}")
endif()
