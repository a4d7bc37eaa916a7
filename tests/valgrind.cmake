# The default headless run under valgrind's memcheck: any memory error or
# leak (of any kind) fails it. Skipped, with the reason, without valgrind and
# in a sanitizer build (valgrind cannot run the sanitizers' runtime).
find_program(VALGRIND_PROGRAM valgrind)
set(valgrind_tests valgrind.headless_run valgrind.headless_run_recording_frames)
if(SPRITEDEMO_SANITIZE)
  set(valgrind_skip "valgrind cannot run a sanitizer build")
elseif(NOT VALGRIND_PROGRAM)
  set(valgrind_skip "valgrind not found (install valgrind)")
endif()

if(valgrind_skip)
  foreach(name ${valgrind_tests})
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${valgrind_skip}")
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: ")
  endforeach()
  return()
endif()

set(memcheck ${VALGRIND_PROGRAM} --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=all
    --errors-for-leak-kinds=all --num-callers=40 --suppressions=${CMAKE_CURRENT_SOURCE_DIR}/valgrind.supp)
# Run where the picture is; standard output is ctest's pipe (a redirected file
# to the program). The run's own status must be 0 too.
add_test(NAME valgrind.headless_run
  COMMAND ${memcheck} $<TARGET_FILE:spritedemo> --frontend headless
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/assets)
add_test(NAME valgrind.headless_run_recording_frames
  COMMAND ${memcheck} $<TARGET_FILE:spritedemo> --frontend headless --frames ${CMAKE_CURRENT_BINARY_DIR}/valgrind-frames
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/assets)
set_tests_properties(${valgrind_tests} PROPERTIES TIMEOUT 600)
