# Makes a locale loadable for the tests without root: when the system has no
# LOCALE (e.g. de_DE.UTF-8), localedef writes it into DIR, which the tests
# name in LOCPATH. Nothing is done when the system has it; a system without
# localedef or its sources leaves DIR empty and the tests skip.
#   cmake -DLOCALE=de_DE.UTF-8 -DDIR=<folder> -P make_locale.cmake
string(REGEX REPLACE "\\..*$" "" _source "${LOCALE}")
string(REGEX REPLACE "^[^.]*\\." "" _charmap "${LOCALE}")
execute_process(COMMAND locale -a OUTPUT_VARIABLE _installed ERROR_QUIET RESULT_VARIABLE _listed)
string(TOLOWER "${_installed}" _installed)
string(TOLOWER "${_source}.${_charmap}" _wanted)
string(REPLACE "-" "" _wanted "${_wanted}")
if(_listed EQUAL 0 AND _installed MATCHES "(^|\n)${_wanted}(\n|$)")
  return()
endif()
if(EXISTS "${DIR}/${LOCALE}/LC_NUMERIC")
  return()
endif()
file(MAKE_DIRECTORY "${DIR}")
# localedef exits with 1 for warnings about the locale's sources; the locale
# is written all the same.
execute_process(COMMAND localedef -i "${_source}" -f "${_charmap}" "${DIR}/${LOCALE}"
                RESULT_VARIABLE _made OUTPUT_QUIET ERROR_VARIABLE _why)
if(NOT EXISTS "${DIR}/${LOCALE}/LC_NUMERIC")
  message(STATUS "No ${LOCALE} could be made (${_made}): ${_why}")
endif()
