# The default headless run under valgrind's memcheck: any memory error or
# leak (of any kind) fails it. Skipped, saying why in the name, without
# valgrind and in a sanitizer build (valgrind cannot run the sanitizers'
# runtime).
set(memcheck ${SPRITEDEMO_TOOL_valgrind} --tool=memcheck --error-exitcode=99 --leak-check=full
    --show-leak-kinds=all --errors-for-leak-kinds=all --num-callers=40
    --suppressions=${CMAKE_CURRENT_SOURCE_DIR}/valgrind.supp)
# Run where the picture is; standard output is ctest's pipe (a redirected file
# to the program). The run's own status must be 0 too.
set(valgrind_args_headless_run --frontend headless)
set(valgrind_args_headless_run_recording_frames
  --frontend headless --frames ${CMAKE_CURRENT_BINARY_DIR}/valgrind-frames)
foreach(case headless_run headless_run_recording_frames)
  if(SPRITEDEMO_SANITIZE)
    spritedemo_skipped_test(valgrind.${case} not_in_a_sanitizer_build LABELS valgrind)
    continue()
  endif()
  spritedemo_add_test(valgrind.${case} NEEDS valgrind LABELS valgrind
    PROPERTIES TIMEOUT 600 WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/assets
    COMMAND ${memcheck} $<TARGET_FILE:spritedemo> ${valgrind_args_${case}})
endforeach()
