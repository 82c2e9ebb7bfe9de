# cmake -DPLATFORM=linux|windows -DSTAGE=<prefix> -DCONFIG=<lower-case build type> -DVERSION=<x.y.z>
#       -DHEADER=<arbor.h> -DBUILD_DIR=<build> -DSOURCE_DIR=<source> [-DEXTRA=<file names>]
#       [-DOBJDUMP=<objdump>] [-DJAR=<the Java binding's jar, relative to the prefix>] -P check_install.cmake
# The staged install holds exactly the files of the platform's layout (EXTRA:
# further runtime files installed beside the library); on Linux the library
# carries its soname and $ORIGIN/arbor:$ORIGIN run path and finds lib_lightgbm in lib/arbor/, on
# Windows arbor.dll imports lib_lightgbm.dll, which sits beside it; no
# installed text points back into the build or source tree.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(expected
  include/arbor.h
  lib/cmake/arbor/arborConfig.cmake
  lib/cmake/arbor/arborConfigVersion.cmake
  lib/cmake/arbor/arborTargets-${CONFIG}.cmake
  lib/cmake/arbor/arborTargets.cmake
  share/doc/arbor/CHANGELOG.md
  share/doc/arbor/LICENSE
  lib/pkgconfig/arbor.pc
  share/doc/arbor/README.md
  share/doc/arbor/THIRD-PARTY-NOTICES
  share/doc/arbor/WINDOWS.txt
  share/doc/arbor/docs/api.md
  share/doc/arbor/docs/releases.md
  share/doc/arbor/examples/c/CMakeLists.txt
  share/doc/arbor/examples/c/host.c)
if(PLATFORM STREQUAL "windows")
  set(runtime_dir bin)
  list(APPEND expected bin/arbor.dll bin/lib_lightgbm.dll lib/libarbor.dll.a lib/arbor.lib lib/arbor.def)
else()
  set(runtime_dir lib/arbor)
  list(APPEND expected lib/libarbor.so lib/libarbor.so.${major} lib/libarbor.so.${VERSION} lib/arbor/lib_lightgbm.so)
endif()
include("${SOURCE_DIR}/cmake/binding_files.cmake")
list(APPEND expected ${ARBOR_BINDING_FILES} ${JAR})
foreach(name IN LISTS EXTRA)
  list(APPEND expected ${runtime_dir}/${name})
endforeach()
list(SORT expected)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT installed)
set(problems "")
if(NOT installed STREQUAL expected)
  string(APPEND problems "installed files:\n  ${installed}\nexpected:\n  ${expected}\n")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${HEADER}" "${STAGE}/include/arbor.h" RESULT_VARIABLE differ)
if(differ)
  string(APPEND problems "include/arbor.h differs from the source header\n")
endif()

if(PLATFORM STREQUAL "windows")
  if(NOT OBJDUMP)
    set(OBJDUMP x86_64-w64-mingw32-objdump)
  endif()
  execute_process(COMMAND "${OBJDUMP}" -p "${STAGE}/bin/arbor.dll" OUTPUT_VARIABLE headers RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT headers MATCHES "DLL Name: lib_lightgbm\\.dll")
    string(APPEND problems "bin/arbor.dll does not import lib_lightgbm.dll\n")
  endif()
else()
  # The library links are soname links.
  foreach(link "libarbor.so:libarbor.so.${major}" "libarbor.so.${major}:libarbor.so.${VERSION}")
    string(REPLACE ":" ";" link "${link}")
    list(GET link 0 name)
    list(GET link 1 target)
    file(READ_SYMLINK "${STAGE}/lib/${name}" actual)
    if(NOT actual STREQUAL target)
      string(APPEND problems "lib/${name} links to '${actual}', not ${target}\n")
    endif()
  endforeach()

  execute_process(COMMAND readelf -d "${STAGE}/lib/libarbor.so.${VERSION}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(APPEND problems "readelf failed on the installed library\n")
  endif()
  foreach(entry "SONAME\\)[^\n]*\\[libarbor\\.so\\.${major}\\]" "RUNPATH\\)[^\n]*\\[\\$ORIGIN/arbor:\\$ORIGIN\\]"
                "NEEDED\\)[^\n]*\\[lib_lightgbm\\.so\\]")
    if(NOT dynamic MATCHES "${entry}")
      string(APPEND problems "dynamic section lacks ${entry}:\n${dynamic}\n")
    endif()
  endforeach()

  # The installed library, loaded on its own, takes lib_lightgbm from arbor's lib/arbor/.
  execute_process(COMMAND ldd "${STAGE}/lib/libarbor.so.${major}" OUTPUT_VARIABLE resolved)
  if(NOT resolved MATCHES "lib_lightgbm\\.so => ${STAGE}/lib/arbor/lib_lightgbm\\.so")
    string(APPEND problems "lib_lightgbm is not resolved beside the installed library:\n${resolved}\n")
  endif()
endif()

# Relocatable: the package files name no folder of the build or source tree;
# LightGBM is private: the exported target and arbor.pc do not hand it on.
foreach(text lib/cmake/arbor/arborConfig.cmake lib/cmake/arbor/arborConfigVersion.cmake
             lib/cmake/arbor/arborTargets.cmake lib/cmake/arbor/arborTargets-${CONFIG}.cmake
             lib/pkgconfig/arbor.pc)
  if(NOT EXISTS "${STAGE}/${text}")
    continue()
  endif()
  file(READ "${STAGE}/${text}" content)
  foreach(folder "${BUILD_DIR}" "${SOURCE_DIR}")
    string(FIND "${content}" "${folder}" at)
    if(NOT at EQUAL -1)
      string(APPEND problems "${text} mentions ${folder}\n")
    endif()
  endforeach()
  if(text MATCHES "\\.pc$")
    file(STRINGS "${STAGE}/${text}" content REGEX "^(Libs|Cflags|Requires)")
  elseif(text MATCHES "Config")
    set(content "")
  endif()
  if(content MATCHES "[Ll]ight[Gg][Bb][Mm]")
    string(APPEND problems "${text} hands LightGBM on to consumers: ${content}\n")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "${problems}")
endif()
message(STATUS "install layout of ${STAGE} as expected")
