# The program's default headless run in a cross build, under the emulator,
# beside the native build's: the same exit status, the same standard output
# byte for byte, and the same pictures, file for file.
#
#   cmake -DEMULATOR=<command;args> -DPROGRAM=<cross spritedemo>
#         -DNATIVE=<native spritedemo> -DWORK=<scratch directory> -P cross_run.cmake
if(NOT EXISTS "${NATIVE}")
  message("skipped: no native spritedemo to compare with (configure with SPRITEDEMO_NATIVE_PROGRAM)")
  return()
endif()
file(REMOVE_RECURSE "${WORK}")
foreach(side cross native)
  file(MAKE_DIRECTORY "${WORK}/${side}")
  if(side STREQUAL "cross")
    set(command ${EMULATOR} "${PROGRAM}")
  else()
    set(command "${NATIVE}")
  endif()
  execute_process(COMMAND ${command} --frontend headless --stdout file --frames "${WORK}/${side}/frames"
    OUTPUT_FILE "${WORK}/${side}/stdout" ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the ${side} run ended with ${status}: ${errors}")
  endif()
  file(GLOB ${side}_frames RELATIVE "${WORK}/${side}/frames" "${WORK}/${side}/frames/*.png")
  list(SORT ${side}_frames)
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/cross/stdout" "${WORK}/native/stdout"
  RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "standard output differs from the native run's")
endif()
if(NOT cross_frames STREQUAL native_frames)
  message(FATAL_ERROR "the pictures are shown at other refreshes than in the native run")
endif()
foreach(frame ${cross_frames})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/cross/frames/${frame}"
    "${WORK}/native/frames/${frame}" RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "picture ${frame} differs from the native run's")
  endif()
endforeach()
list(LENGTH cross_frames count)
message("${count} pictures and the standard output as the native run's")
