# Shared by the consumer tests' scripts (run with cmake -P): the required -D variables made
# absolute, a fresh scratch folder, and run(), which stops the script when a step fails.
#   quorvel_consumer_start(WORK_DIR_VAR OTHER_VAR ...): every variable named must be defined;
#   the first names the scratch folder, which is emptied.
macro(quorvel_consumer_start)
  foreach(var ${ARGN})
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "run.cmake needs -D${var}=...")
    endif()
    get_filename_component(${var} "${${var}}" ABSOLUTE)
  endforeach()
  list(GET ARGN 0 work_var)
  file(REMOVE_RECURSE "${${work_var}}")
endmacro()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${shown}")
  endif()
endfunction()
