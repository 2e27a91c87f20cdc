# The run's TMPDIR for the tests (ctest's fixture orvane_test_folder):
#   cmake -DFOLDER=dir -DSTEP=make -P test_folder.cmake   makes it empty, before the first test;
#   cmake -DFOLDER=dir -DSTEP=check -P test_folder.cmake  after the last: fails, naming them, when
#                                                          the tests left anything there; removes it.
if(STEP STREQUAL "make")
  file(REMOVE_RECURSE "${FOLDER}")
  file(MAKE_DIRECTORY "${FOLDER}")
elseif(STEP STREQUAL "check")
  file(GLOB left LIST_DIRECTORIES true "${FOLDER}/*" "${FOLDER}/.*")
  file(REMOVE_RECURSE "${FOLDER}")
  if(left)
    list(JOIN left "\n  " names)
    message(FATAL_ERROR "The tests left these in their TMPDIR:\n  ${names}")
  endif()
else()
  message(FATAL_ERROR "STEP is make or check")
endif()
