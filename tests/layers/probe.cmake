# Builds one layer probe and checks the outcome: EXPECT is "builds" or
# "fails", and a failure must be the header not being found (not some other
# error that would make the check pass for the wrong reason).
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${TARGET}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(EXPECT STREQUAL "builds")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TARGET} should build:\n${out}")
  endif()
else()
  if(status EQUAL 0)
    message(FATAL_ERROR "${TARGET} built, but ${HEADER} is outside its layer")
  endif()
  string(FIND "${out}" "${HEADER}: No such file or directory" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${TARGET} failed for another reason than ${HEADER} not found:\n${out}")
  endif()
endif()
