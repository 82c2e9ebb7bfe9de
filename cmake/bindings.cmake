# The language bindings (Go, Rust, Java, C#, Python) installed under <prefix>/bindings/, laid
# out as in the source tree, and the Java binding's jar, bindings/java/arbor-<version>.jar,
# compiled against Debian's JNA when javac, jar and jna.jar are there (scripts/install_deps.sh
# installs them; without them the jar is left out, which the archive tests refuse).
include("${CMAKE_CURRENT_LIST_DIR}/binding_files.cmake")
foreach(_arbor_file IN LISTS ARBOR_BINDING_FILES)
  get_filename_component(_arbor_folder "${_arbor_file}" DIRECTORY)
  install(FILES "${PROJECT_SOURCE_DIR}/${_arbor_file}" DESTINATION "${_arbor_folder}" COMPONENT bindings)
endforeach()

find_program(ARBOR_JAVAC javac)
find_program(ARBOR_JAR jar)
find_file(ARBOR_JNA_JAR jna.jar PATHS /usr/share/java NO_CMAKE_FIND_ROOT_PATH)
if(NOT ARBOR_JAVAC OR NOT ARBOR_JAR OR NOT ARBOR_JNA_JAR)
  message(STATUS "Java binding: javac, jar or jna.jar not found (apt-get install default-jdk-headless libjna-java); "
                 "no jar")
  return()
endif()
set(ARBOR_JAVA_JAR "${PROJECT_BINARY_DIR}/bindings/java/arbor-${PROJECT_VERSION}.jar")
set(_arbor_java "${PROJECT_BINARY_DIR}/bindings/java")
set(_arbor_java_sources "${PROJECT_SOURCE_DIR}/bindings/java/src/org/arbor/Arbor.java")
# JNA from Debian's folder, so that `java -cp arbor.jar:classes` runs as it is there.
file(WRITE "${_arbor_java}/manifest.txt"
  "Implementation-Title: arbor\nImplementation-Version: ${PROJECT_VERSION}\n"
  "Automatic-Module-Name: org.arbor\nClass-Path: /usr/share/java/jna.jar\n")
add_custom_command(OUTPUT "${ARBOR_JAVA_JAR}"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_arbor_java}/classes"
  # Class files for Java 8 and later, the oldest that JNA 5 and a host are likely to run.
  COMMAND "${ARBOR_JAVAC}" -Xlint:all,-options -Werror -encoding UTF-8 --release 8 -cp "${ARBOR_JNA_JAR}"
          -d "${_arbor_java}/classes" ${_arbor_java_sources}
  COMMAND "${ARBOR_JAR}" cfm "${ARBOR_JAVA_JAR}" "${_arbor_java}/manifest.txt" -C "${_arbor_java}/classes" .
  DEPENDS ${_arbor_java_sources} "${_arbor_java}/manifest.txt"
  COMMENT "Building arbor-${PROJECT_VERSION}.jar" VERBATIM)
add_custom_target(arbor_java_jar ALL DEPENDS "${ARBOR_JAVA_JAR}")
install(FILES "${ARBOR_JAVA_JAR}" DESTINATION bindings/java COMPONENT bindings)
