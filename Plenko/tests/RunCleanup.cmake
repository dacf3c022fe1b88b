# Removes the folder of one test run (-DRUN=plenko-tests-<hash>) below the temporary folder,
# found as the test programs find it (TMPDIR, else /tmp, and the user's id after the name: each
# user's run has its own). Folders a test left unwritable are made writable first, so that
# nothing of the run stays.
if(NOT RUN MATCHES "^plenko-tests-[0-9a-f]+$")
  message(FATAL_ERROR "not the name of a test run's folder: '${RUN}'")
endif()
set(base "/tmp")
if(DEFINED ENV{TMPDIR} AND IS_ABSOLUTE "$ENV{TMPDIR}")
  set(base "$ENV{TMPDIR}")
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT uid MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the user's id cannot be read (id -u: ${rc})")
endif()
set(folder "${base}/${RUN}-${uid}")
if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
  execute_process(COMMAND chmod -R u+rwX "${folder}" OUTPUT_QUIET ERROR_QUIET)
  file(REMOVE_RECURSE "${folder}")
endif()
if(EXISTS "${folder}")
  message(FATAL_ERROR "${folder} could not be removed")
endif()
