# cmake -DLANGUAGE=go|rust|java|csharp|python -DROOT=<install prefix or unpacked archive> -DVERSION=<x.y.z>
#       -DWORK=<folder> [-DMAIN=<C# program compiled with the binding in place of Example.cs>]
#       [-DWINE_RUN=<wine_run.sh> -DCOMPILER=<MinGW-w64 gcc>] -P consume_binding.cmake
# A language binding used from ROOT/bindings/<language>/ alone, as its README tells a host
# developer, with nothing of the source or build tree on any command line or search path:
#   go:     `go test` of the shipped module, then a host module of its own in WORK that requires
#           it through a replace directive, builds the shipped example with PKG_CONFIG_PATH only
#           and runs it (offline: GOPROXY=off, GOFLAGS=-mod=mod); with WINE_RUN, ROOT is the
#           Windows zip: both cross-built with the MinGW-w64 COMPILER and run under Wine, the
#           host with the zip's two DLLs beside it;
#   rust:   `cargo test --offline --locked` of the shipped crate (its tests and example), the
#           library found through PKG_CONFIG_PATH, then the example run, found through ARBOR_DIR;
#   java:   the example compiled against the shipped jar, run with the jar on the class path
#           (JNA through the jar's manifest, the library from the tree the jar lies in);
#   csharp: the example compiled with mcs from the shipped Arbor.cs, run under mono with a
#           dllmap to the tree's lib/libarbor.so.1;
#   python: the example run from the shipped package folder, the library named by
#           ARBOR_LIBRARY (the wheel, which carries the library, has tests of its own).
# Every host trains, saves, predicts from the saved file and prints the message of a call
# with a wrong column count, which it received as its language's error.
include("${CMAKE_CURRENT_LIST_DIR}/../support/run_checked.cmake")

set(binding "${ROOT}/bindings/${LANGUAGE}")
if(NOT IS_DIRECTORY "${binding}")
  message(FATAL_ERROR "${binding} does not exist")
endif()
# WORK is a fresh folder (the suite's scratch fixture), often the current one.
file(MAKE_DIRECTORY "${WORK}")
# Only the tree under test: no library path, no other pkg-config folder.
unset(ENV{LD_LIBRARY_PATH})
set(ENV{PKG_CONFIG_PATH} "${ROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_LIBDIR} "${ROOT}/lib/pkgconfig")

function(tool var name)
  find_program(${var} ${name})
  if(NOT ${var})
    message(FATAL_ERROR "${name} not found (scripts/install_deps.sh test installs it)")
  endif()
endfunction()

# run_host(<command>...): runs the host and checks that it got through to the refused call.
function(run_host)
  run(${ARGN})
  message(STATUS "${output}")
  if(NOT output MATCHES "wrong column count: Model expects 4 features but received 3\\.")
    message(FATAL_ERROR "the ${LANGUAGE} host did not receive the library's message as an error:\n${output}")
  endif()
endfunction()

if(LANGUAGE STREQUAL "go")
  tool(GO go)
  set(ENV{GOCACHE} "${WORK}/go-cache")
  set(ENV{GOPATH} "${WORK}/go-path")
  set(ENV{GOPROXY} off)
  set(ENV{GOFLAGS} -mod=mod)
  set(ENV{GOTOOLCHAIN} local)
  set(ENV{CGO_ENABLED} 1)
  set(ENV{GODEBUG} cgocheck=1)
  set(exec "")
  set(exe "")
  if(WINE_RUN)
    set(ENV{GOOS} windows)
    set(ENV{GOARCH} amd64)
    set(ENV{CC} "${COMPILER}")
    set(ENV{ARBOR_WINE_DLL_PATH} "${ROOT}/bin")
    set(exec -exec "${WINE_RUN}")
    set(exe .exe)
  endif()
  execute_process(COMMAND "${GO}" test -count=1 ${exec} . WORKING_DIRECTORY "${binding}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "go test: ${out}${err}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "go test of ${binding} failed (${status})")
  endif()
  set(host "${WORK}/host")
  file(MAKE_DIRECTORY "${host}")
  file(WRITE "${host}/go.mod" "module host\n\ngo 1.19\n\nrequire arbor v${VERSION}\n\nreplace arbor => ${binding}\n")
  file(COPY "${binding}/example/main.go" DESTINATION "${host}")
  execute_process(COMMAND "${GO}" build -o "${host}/arbor_go_host${exe}" . WORKING_DIRECTORY "${host}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "go build of the host failed (${status}):\n${out}\n${err}")
  endif()
  if(WINE_RUN)
    file(COPY "${ROOT}/bin/arbor.dll" "${ROOT}/bin/lib_lightgbm.dll" DESTINATION "${host}")
    set(ENV{ARBOR_WINE_DLL_PATH} "${host}")
    file(MAKE_DIRECTORY "${WORK}/run")
    run_host("${WINE_RUN}" "${host}/arbor_go_host${exe}" run)
  else()
    run_host("${host}/arbor_go_host" "${WORK}")
  endif()
elseif(LANGUAGE STREQUAL "rust")
  tool(CARGO cargo)
  set(ENV{CARGO_TARGET_DIR} "${WORK}/target")
  # Make's jobserver descriptors do not reach this process; cargo would warn.
  unset(ENV{MAKEFLAGS})
  unset(ENV{MFLAGS})
  unset(ENV{CARGO_MAKEFLAGS})
  set(manifest --manifest-path "${binding}/Cargo.toml")
  execute_process(COMMAND "${CARGO}" test --offline --locked ${manifest}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "cargo test: ${out}${err}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cargo test of ${binding} failed (${status})")
  endif()
  # The example found through ARBOR_DIR, the crate's other way to the library.
  unset(ENV{PKG_CONFIG_PATH})
  set(ENV{PKG_CONFIG_LIBDIR} "${WORK}/no-pkgconfig")
  set(ENV{ARBOR_DIR} "${ROOT}")
  run_host("${CARGO}" run --quiet --offline --locked ${manifest} --example host -- "${WORK}")
elseif(LANGUAGE STREQUAL "java")
  tool(JAVAC javac)
  tool(JAVA java)
  find_file(JNA_JAR jna.jar PATHS /usr/share/java NO_DEFAULT_PATH)
  set(jar "${binding}/arbor-${VERSION}.jar")
  if(NOT EXISTS "${jar}" OR NOT JNA_JAR)
    message(FATAL_ERROR "no ${jar}, or no JNA in /usr/share/java")
  endif()
  run("${JAVAC}" -Xlint:all -Werror -encoding UTF-8 -cp "${jar}:${JNA_JAR}" -d "${WORK}/classes"
      "${binding}/example/Example.java")
  run_host("${JAVA}" -cp "${WORK}/classes:${jar}" Example "${WORK}")
elseif(LANGUAGE STREQUAL "csharp")
  tool(MCS mcs)
  tool(MONO mono)
  if(NOT MAIN)
    set(MAIN "${binding}/Example.cs")
  endif()
  run("${MCS}" -nologo -warnaserror+ "-out:${WORK}/host.exe" "${binding}/Arbor.cs" "${MAIN}")
  # Mono's map from DllImport("arbor") to the tree's library, as the README shows it (a
  # LD_LIBRARY_PATH would also put lib/ before libarbor's own lib/arbor/ for lib_lightgbm).
  file(WRITE "${WORK}/host.exe.config"
    "<configuration>\n  <dllmap dll=\"arbor\" target=\"${ROOT}/lib/libarbor.so.1\" os=\"linux\"/>\n</configuration>\n")
  if(MAIN MATCHES "Example\\.cs$")
    run_host("${MONO}" "${WORK}/host.exe" "${WORK}")
  else()
    run("${MONO}" "${WORK}/host.exe" "${WORK}")
    message(STATUS "${output}")
  endif()
elseif(LANGUAGE STREQUAL "python")
  tool(PYTHON python3)
  set(ENV{ARBOR_LIBRARY} "${ROOT}/lib/libarbor.so.1")
  run_host("${PYTHON}" -B "${binding}/example.py" "${WORK}")
else()
  message(FATAL_ERROR "LANGUAGE must be go, rust, java, csharp or python")
endif()
