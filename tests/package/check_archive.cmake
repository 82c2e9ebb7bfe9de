# cmake -DPLATFORM=linux|windows -DARCHIVE=<archive> -DTOP=<its folder> -DROOT=<unpacked TOP>
#       -DVERSION=<x.y.z> -DSOURCE_DIR=<source> [-DBUILD_DIRS=<folders>] -P check_archive.cmake
# The archive lists exactly the files of its platform's layout under its one folder; the
# header, the documents, the example host and the bindings are the source tree's; the
# bindings' package files and READMEs name the archive's version; the Linux library links are links; the
# CMake config and arbor.pc name no absolute path and no folder of the machine that made them.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(expected
  include/arbor.h
  lib/cmake/arbor/arborConfig.cmake
  lib/cmake/arbor/arborConfigVersion.cmake
  lib/cmake/arbor/arborTargets-release.cmake
  lib/cmake/arbor/arborTargets.cmake
  lib/pkgconfig/arbor.pc
  share/doc/arbor/CHANGELOG.md
  share/doc/arbor/LICENSE
  share/doc/arbor/README.md
  share/doc/arbor/THIRD-PARTY-NOTICES
  share/doc/arbor/WINDOWS.txt
  share/doc/arbor/docs/api.md
  share/doc/arbor/docs/releases.md
  share/doc/arbor/examples/c/CMakeLists.txt
  share/doc/arbor/examples/c/host.c)
# The bindings, as in the source tree, and the Java binding's jar.
include("${SOURCE_DIR}/cmake/binding_files.cmake")
list(APPEND expected ${ARBOR_BINDING_FILES} bindings/java/arbor-${VERSION}.jar)
# <shipped>=<source>: copies of the source tree's files (WINDOWS.txt is made from a template).
set(copies include/arbor.h=include/arbor.h share/doc/arbor/README.md=docs/package/README.md)
foreach(file IN LISTS ARBOR_BINDING_FILES)
  list(APPEND copies "${file}=${file}")
endforeach()
foreach(document LICENSE THIRD-PARTY-NOTICES CHANGELOG.md docs/api.md docs/releases.md examples/c/CMakeLists.txt
                 examples/c/host.c)
  list(APPEND copies "share/doc/arbor/${document}=${document}")
endforeach()
set(package_texts lib/cmake/arbor/arborConfig.cmake lib/cmake/arbor/arborConfigVersion.cmake
                  lib/cmake/arbor/arborTargets-release.cmake lib/cmake/arbor/arborTargets.cmake
                  lib/pkgconfig/arbor.pc)
if(PLATFORM STREQUAL "windows")
  list(APPEND expected bin/arbor.dll bin/lib_lightgbm.dll lib/arbor.def lib/arbor.lib lib/libarbor.dll.a)
else()
  list(APPEND expected lib/arbor/lib_lightgbm.so lib/libarbor.so lib/libarbor.so.${major} lib/libarbor.so.${VERSION})
endif()
list(TRANSFORM expected PREPEND "${TOP}/")
list(SORT expected)

set(problems "")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${ARCHIVE}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list ${ARCHIVE}")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
set(files "")
foreach(entry IN LISTS listing)
  if(NOT entry MATCHES "^${TOP}/")
    string(APPEND problems "outside ${TOP}/: ${entry}\n")
  elseif(NOT entry MATCHES "/$")
    list(APPEND files "${entry}")
  endif()
endforeach()
list(SORT files)
if(NOT files STREQUAL expected)
  set(extra ${files})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${files})
  string(APPEND problems "archive files differ from the layout; extra: ${extra}; missing: ${missing}\n")
endif()

foreach(copy IN LISTS copies)
  string(REPLACE "=" ";" copy "${copy}")
  list(GET copy 0 packed)
  list(GET copy 1 source)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${SOURCE_DIR}/${source}" "${ROOT}/${packed}"
                  RESULT_VARIABLE differ)
  if(differ)
    string(APPEND problems "${packed} is not the source tree's ${source}\n")
  endif()
endforeach()

# The version that each binding's package file and README name, and the jar's classes and manifest.
foreach(declared "bindings/rust/Cargo.toml=\nversion = \"${VERSION}\"\n"
                 "bindings/csharp/Arbor.csproj=<Version>${VERSION}</Version>"
                 "bindings/go/README.md=arbor@v${VERSION}" "bindings/java/README.md=arbor-${VERSION}.jar")
  string(FIND "${declared}" "=" at)
  string(SUBSTRING "${declared}" 0 ${at} file)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${declared}" ${at} -1 text)
  file(READ "${ROOT}/${file}" content)
  string(FIND "${content}" "${text}" found)
  if(found EQUAL -1)
    string(APPEND problems "${file} does not declare version ${VERSION}\n")
  endif()
endforeach()
set(jar "${ROOT}/bindings/java/arbor-${VERSION}.jar")
if(EXISTS "${jar}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${jar}" OUTPUT_VARIABLE classes)
  if(NOT classes MATCHES "org/arbor/Arbor\\.class" OR NOT classes MATCHES "META-INF/MANIFEST\\.MF")
    string(APPEND problems "${jar} holds no org/arbor/Arbor.class or manifest:\n${classes}\n")
  endif()
  file(MAKE_DIRECTORY "${ROOT}/../jar-${PLATFORM}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${jar}" META-INF/MANIFEST.MF
                  WORKING_DIRECTORY "${ROOT}/../jar-${PLATFORM}")
  file(READ "${ROOT}/../jar-${PLATFORM}/META-INF/MANIFEST.MF" manifest)
  if(NOT manifest MATCHES "Implementation-Version: ${VERSION}")
    string(APPEND problems "${jar}'s manifest does not carry version ${VERSION}\n")
  endif()
endif()

if(PLATFORM STREQUAL "linux")
  foreach(link "libarbor.so:libarbor.so.${major}" "libarbor.so.${major}:libarbor.so.${VERSION}")
    string(REPLACE ":" ";" link "${link}")
    list(GET link 0 name)
    list(GET link 1 target)
    if(NOT IS_SYMLINK "${ROOT}/lib/${name}")
      string(APPEND problems "lib/${name} is not a link\n")
      continue()
    endif()
    file(READ_SYMLINK "${ROOT}/lib/${name}" actual)
    if(NOT actual STREQUAL target)
      string(APPEND problems "lib/${name} links to '${actual}', not ${target}\n")
    endif()
  endforeach()
endif()

# Paths: a Unix absolute path ("/usr...", not the bare "/" that the targets file compares
# its prefix with), a drive letter, or any folder the archive was made in.
set(folders ${BUILD_DIRS} ${SOURCE_DIR})
list(REMOVE_DUPLICATES folders)
foreach(text IN LISTS package_texts)
  file(STRINGS "${ROOT}/${text}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "(^|[^A-Za-z0-9_.}~-])/[A-Za-z0-9_.]" OR line MATCHES "(^|[^A-Za-z])[A-Za-z]:[/\\\\]")
      string(APPEND problems "${text}:${number} names an absolute path: ${line}\n")
    endif()
    foreach(folder IN LISTS folders)
      string(FIND "${line}" "${folder}" at)
      if(NOT at EQUAL -1)
        string(APPEND problems "${text}:${number} names ${folder}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "${ARCHIVE}:\n${problems}")
endif()
message(STATUS "${ARCHIVE}: ${TOP}/ holds exactly the ${PLATFORM} layout")
