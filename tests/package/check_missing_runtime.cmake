# cmake -DSHIPPED=<folder with consumer_host.exe, arbor.dll, lib_lightgbm.dll> -DSOURCE=<load_library.c>
#       -DCOMPILER=<MinGW-w64 gcc> -DWINE_RUN=<wine_run.sh> -P check_missing_runtime.cmake
# What WINDOWS.txt tells a host about a missing Visual C++ runtime DLL, shown with Wine's
# builtin copy of each DLL switched off in turn: LoadLibraryW of arbor.dll fails with 126
# (ERROR_MOD_NOT_FOUND), and a program linked to arbor.dll does not start, ending with
# STATUS_DLL_NOT_FOUND (0xC0000135, of which Wine passes on the low byte, 0x35).
execute_process(COMMAND "${COMPILER}" -O2 "${SOURCE}" -o "${SHIPPED}/load_library.exe" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "compiling ${SOURCE} failed")
endif()
set(ENV{ARBOR_WINE_DLL_PATH} "${SHIPPED}")

function(run_program program disabled)
  set(ENV{WINEDLLOVERRIDES} "")
  if(disabled)
    set(ENV{WINEDLLOVERRIDES} "${disabled}=")
  endif()
  execute_process(COMMAND "${WINE_RUN}" "${SHIPPED}/${program}" "run" WORKING_DIRECTORY "${SHIPPED}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(status "${status}" PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(problems "")
run_program(load_library.exe "")
if(NOT status EQUAL 0 OR NOT output STREQUAL "loaded")
  string(APPEND problems "with every DLL present: ${status} '${output}'\n")
endif()
foreach(dll vcomp140 msvcp140 vcruntime140 vcruntime140_1)
  run_program(load_library.exe ${dll})
  if(NOT output STREQUAL "error 126")
    string(APPEND problems "LoadLibraryW without ${dll}.dll: '${output}', not error 126\n")
  endif()
endforeach()
run_program(consumer_host.exe vcruntime140_1)
if(NOT status EQUAL 53)
  string(APPEND problems "consumer_host.exe without vcruntime140_1.dll ended with ${status}, not 53 (0x35)\n")
endif()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
message(STATUS "a missing Visual C++ runtime DLL: LoadLibraryW error 126, program status 0xC0000135")
