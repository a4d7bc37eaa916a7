# Window frontend: the real program on a private X server (Xvfb), checked
# through what the X server shows and the keys typed on its keyboard.
if(SDL2_FOUND)
  find_package(X11 REQUIRED)

  # Checks a screenshot against a stage worked out from the ship's drawing.
  add_executable(window_shot_check window_shot_check.cpp)
  target_link_libraries(window_shot_check PRIVATE test_support)
  target_compile_options(window_shot_check PRIVATE -O2)
  # Sends a window manager's close request to a window.
  add_executable(window_close window_close.cpp)
  target_link_libraries(window_close PRIVATE X11::X11)

  set(window_cases
    picture_4_3 picture_square picture_resized
    keys_typed keys_typed_more keys_scripted fullscreen
    ctrl_c close sigterm sigint no_display)
  foreach(case IN LISTS window_cases)
    add_test(NAME window.${case}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/window_test.sh ${case}
        $<TARGET_FILE:spritedemo> ${CMAKE_SOURCE_DIR}/assets
        $<TARGET_FILE:window_shot_check> $<TARGET_FILE:window_close>
        ${CMAKE_CURRENT_BINARY_DIR}/window_test/${case})
    # Alone on the machine: the checks time the program against the wall clock.
    set_tests_properties(window.${case} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 90 RUN_SERIAL TRUE)
    if(SPRITEDEMO_SANITIZE)
      # The GL and X libraries under SDL keep some memory to exit, and are
      # unloaded before the leak check can name them: leaks are not checked
      # here (memory errors and undefined behaviour still are).
      set_tests_properties(window.${case} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
    endif()
  endforeach()
else()
  add_test(NAME window.skipped
    COMMAND ${CMAKE_COMMAND} -E echo "window tests skipped: SDL2 was not found, the window frontend was not built")
  set_tests_properties(window.skipped PROPERTIES SKIP_REGULAR_EXPRESSION "skipped")
endif()
