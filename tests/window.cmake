# The window's CPU scaler, which needs no display.
spritedemo_gtest(window_scaler_tests LABEL unit
  SOURCES window_scaler_test.cpp rgb_picture_test.cpp LIBRARIES spritedemo_terminal_parts)

# Window frontend: the real program on a private X server (Xvfb), checked
# through what the X server shows and the keys typed on its keyboard. Each
# case is one run of window_test.sh.
if(SDL2_FOUND AND X11_FOUND)
  # Checks a screenshot against a stage worked out from the ship's drawing.
  add_executable(window_shot_check window_shot_check.cpp)
  target_link_libraries(window_shot_check PRIVATE test_support)
  target_compile_options(window_shot_check PRIVATE -O2)
  # Sends a window manager's close request to a window.
  add_executable(window_close window_close.cpp)
  target_link_libraries(window_close PRIVATE X11::X11)
endif()

# Each case and what it needs beyond the window frontend (sdl2) and the X
# library its tools link (x11); a private X server needs Xvfb and flock.
set(window_x Xvfb flock xdotool import)
set(window_case_needs_picture_4_3 ${window_x})
set(window_case_needs_picture_gpu ${window_x})
set(window_case_needs_picture_square ${window_x})
set(window_case_needs_picture_resized ${window_x})
set(window_case_needs_keys_typed ${window_x})
set(window_case_needs_keys_typed_more ${window_x})
set(window_case_needs_keys_scripted Xvfb flock)
set(window_case_needs_screenshot ${window_x} convert)
set(window_case_needs_record_key ${window_x})
set(window_case_needs_fullscreen ${window_x} evilwm xprop)
set(window_case_needs_ctrl_c ${window_x})
set(window_case_needs_close ${window_x})
set(window_case_needs_sigterm ${window_x})
set(window_case_needs_sigint ${window_x})
set(window_case_needs_recording_ended ${window_x})
set(window_case_needs_text_screen ${window_x})
set(window_case_needs_text_error ${window_x})
set(window_case_needs_text_on_terminal Xvfb flock script)
set(window_case_needs_pause ${window_x})
set(window_case_needs_fullscreen_no_wm ${window_x})
set(window_case_needs_icon ${window_x} xprop)
set(window_case_needs_no_display)
set(window_cases
  picture_4_3 picture_gpu picture_square picture_resized
  keys_typed keys_typed_more keys_scripted screenshot record_key fullscreen
  ctrl_c close sigterm sigint recording_ended text_screen text_error text_on_terminal pause
  fullscreen_no_wm icon no_display)
# Those that measure time: refreshes counted, CPU used, how soon it ends.
# Alone on the machine.
set(window_wallclock_cases keys_typed keys_typed_more keys_scripted ctrl_c close sigterm sigint pause)
foreach(case IN LISTS window_cases)
  set(labels window)
  set(properties TIMEOUT 90)
  if(case IN_LIST window_wallclock_cases)
    set(labels "window;wallclock")
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(SPRITEDEMO_SANITIZE)
    # The GL and X libraries under SDL keep some memory to exit, and are
    # unloaded before the leak check can name them: leaks are not checked
    # here (memory errors and undefined behaviour still are).
    list(APPEND properties ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endif()
  spritedemo_add_test(window.${case} NEEDS sdl2 x11 ${window_case_needs_${case}}
    LABELS ${labels} PROPERTIES ${properties}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/window_test.sh ${case}
      $<TARGET_FILE:spritedemo> ${CMAKE_SOURCE_DIR}/assets
      $<TARGET_FILE:window_shot_check> $<TARGET_FILE:window_close>
      ${CMAKE_CURRENT_BINARY_DIR}/window_test/${case})
endforeach()
