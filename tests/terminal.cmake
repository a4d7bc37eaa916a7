# The terminal frontend: its pure parts, and the program driven in tmux.
add_executable(terminal_picture_tests terminal_picture_test.cpp)
target_link_libraries(terminal_picture_tests PRIVATE spritedemo_terminal_parts test_support GTest::gtest_main)
gtest_discover_tests(terminal_picture_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "unit")

add_executable(terminal_keys_tests terminal_keys_test.cpp)
target_link_libraries(terminal_keys_tests PRIVATE spritedemo_terminal_parts GTest::gtest_main)
gtest_discover_tests(terminal_keys_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "unit")

# Runs the program on terminals: in tmux and on pseudo-terminals of its own.
add_executable(terminal_run_tests terminal_run_test.cpp tmux_pane.cpp)
target_link_libraries(terminal_run_tests PRIVATE test_support GTest::gtest_main)
find_program(TMUX_PROGRAM tmux)
if(NOT TMUX_PROGRAM)
  message(STATUS "spritedemo: terminal runs in tmux skipped (tmux not found; apt-get install tmux)")
  # The reason stands in the name, where the test summary shows it.
  add_test(NAME TerminalRun.skipped.tmux_not_found_install_tmux
    COMMAND ${CMAKE_COMMAND} -E echo "terminal runs in tmux skipped: install tmux")
  set_tests_properties(TerminalRun.skipped.tmux_not_found_install_tmux PROPERTIES
    SKIP_REGULAR_EXPRESSION "skipped" LABELS "terminal")
endif()
# The one that times the program against the wall clock runs alone on the
# machine; the others may run beside other tests. (Its one label matches both
# `ctest -L terminal` and `ctest -L wallclock`.)
set(terminal_wallclock_tests "TerminalRun.ASlowTerminalNeverHoldsTheClockBack")
gtest_discover_tests(terminal_run_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-${terminal_wallclock_tests}"
  PROPERTIES TIMEOUT 120 LABELS "terminal")
gtest_discover_tests(terminal_run_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "${terminal_wallclock_tests}"
  PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE LABELS "terminal-wallclock")

# Pixel pictures: the terminal's answers read, the sixel and kitty encoders
# checked by decoding what they send.
add_executable(terminal_graphics_tests terminal_graphics_test.cpp)
target_link_libraries(terminal_graphics_tests PRIVATE spritedemo_terminal_parts GTest::gtest_main)
gtest_discover_tests(terminal_graphics_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "unit")

# The program in real graphics terminals on a private X server: xterm as a
# VT340 (sixel) and kitty, checked through what the X server shows.
find_program(XTERM_PROGRAM xterm)
find_program(KITTY_PROGRAM kitty)
find_program(XVFB_PROGRAM Xvfb)
find_program(XDOTOOL_PROGRAM xdotool)
find_program(IMPORT_PROGRAM import)
add_executable(terminal_shot_check terminal_shot_check.cpp)
target_link_libraries(terminal_shot_check PRIVATE test_support)
target_compile_options(terminal_shot_check PRIVATE -O2)
foreach(terminal sixel kitty)
  if(terminal STREQUAL "sixel")
    set(found ${XTERM_PROGRAM})
    set(missing "TerminalGraphics.skipped.xterm_not_found_install_xterm")
  else()
    set(found ${KITTY_PROGRAM})
    set(missing "TerminalGraphics.skipped.kitty_not_found_install_kitty")
  endif()
  if(NOT (XVFB_PROGRAM AND XDOTOOL_PROGRAM AND IMPORT_PROGRAM))
    set(found "")
    set(missing "TerminalGraphics.skipped.${terminal}_needs_xvfb_xdotool_imagemagick")
  endif()
  if(found)
    add_test(NAME TerminalGraphics.${terminal}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/xterm_test.sh ${terminal}
        $<TARGET_FILE:spritedemo> ${CMAKE_SOURCE_DIR}/assets $<TARGET_FILE:terminal_shot_check>
        ${CMAKE_CURRENT_BINARY_DIR}/xterm_test/${terminal})
    # The animation is timed on the wall clock: alone on the machine.
    set_tests_properties(TerminalGraphics.${terminal} PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 120 RUN_SERIAL TRUE LABELS "terminal")
  else()
    message(STATUS "spritedemo: ${missing}")
    add_test(NAME ${missing} COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${missing}")
    set_tests_properties(${missing} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped" LABELS "terminal")
  endif()
endforeach()

# Pixel pictures on pseudo-terminals that never answer: forced protocols
# paced on a slow one (timed: alone on the machine), half blocks otherwise.
add_executable(terminal_graphics_run_tests terminal_graphics_run_test.cpp)
target_link_libraries(terminal_graphics_run_tests PRIVATE test_support GTest::gtest_main)
gtest_discover_tests(terminal_graphics_run_tests DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE LABELS "terminal-wallclock")
