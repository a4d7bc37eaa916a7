# The window's CPU scaler, which needs no display.
spritedemo_gtest(window_scaler_tests LABEL unit
  SOURCES window_scaler_test.cpp LIBRARIES spritedemo_terminal_parts)

# Window frontend: the real program on a private X server (Xvfb), checked
# through what the X server shows and the keys typed on its keyboard.
find_program(XVFB_PROGRAM Xvfb)
find_program(XDOTOOL_PROGRAM xdotool)
find_program(IMPORT_PROGRAM import)
if(SDL2_FOUND AND NOT (XVFB_PROGRAM AND XDOTOOL_PROGRAM AND IMPORT_PROGRAM))
  message(STATUS "spritedemo: window tests skipped (needs Xvfb, xdotool, import: apt-get install xvfb xdotool imagemagick)")
  add_test(NAME window.skipped.xvfb_xdotool_or_imagemagick_missing
    COMMAND ${CMAKE_COMMAND} -E echo "window tests skipped: install xvfb xdotool imagemagick")
  set_tests_properties(window.skipped.xvfb_xdotool_or_imagemagick_missing PROPERTIES
    SKIP_REGULAR_EXPRESSION "skipped" LABELS "window")
elseif(SDL2_FOUND)
  find_package(X11 REQUIRED)

  # Checks a screenshot against a stage worked out from the ship's drawing.
  add_executable(window_shot_check window_shot_check.cpp)
  target_link_libraries(window_shot_check PRIVATE test_support)
  target_compile_options(window_shot_check PRIVATE -O2)
  # Sends a window manager's close request to a window.
  add_executable(window_close window_close.cpp)
  target_link_libraries(window_close PRIVATE X11::X11)

  set(window_cases
    picture_4_3 picture_gpu picture_square picture_resized
    keys_typed keys_typed_more keys_scripted screenshot fullscreen
    ctrl_c close sigterm sigint no_display)
  # Those that measure time: refreshes counted, CPU used, how soon it ends.
  set(window_wallclock_cases keys_typed keys_typed_more keys_scripted ctrl_c close sigterm sigint)
  foreach(case IN LISTS window_cases)
    add_test(NAME window.${case}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/window_test.sh ${case}
        $<TARGET_FILE:spritedemo> ${CMAKE_SOURCE_DIR}/assets
        $<TARGET_FILE:window_shot_check> $<TARGET_FILE:window_close>
        ${CMAKE_CURRENT_BINARY_DIR}/window_test/${case})
    set_tests_properties(window.${case} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 90 LABELS "window")
    if(case IN_LIST window_wallclock_cases)
      # Alone on the machine: these time the program against the wall clock.
      set_tests_properties(window.${case} PROPERTIES RUN_SERIAL TRUE LABELS "window;wallclock")
    endif()
    if(SPRITEDEMO_SANITIZE)
      # The GL and X libraries under SDL keep some memory to exit, and are
      # unloaded before the leak check can name them: leaks are not checked
      # here (memory errors and undefined behaviour still are).
      set_tests_properties(window.${case} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
    endif()
  endforeach()
else()
  # The reason is in the test's name, where the test summary shows it.
  add_test(NAME window.skipped.sdl2_not_found_install_libsdl2-dev
    COMMAND ${CMAKE_COMMAND} -E echo "window tests skipped: SDL2 was not found, the window frontend was not built")
  set_tests_properties(window.skipped.sdl2_not_found_install_libsdl2-dev PROPERTIES
    SKIP_REGULAR_EXPRESSION "skipped" LABELS "window")
endif()
