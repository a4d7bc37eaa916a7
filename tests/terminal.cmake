# The terminal frontend: its pure parts, and the program driven in tmux.
spritedemo_gtest(terminal_picture_tests LABEL unit
  SOURCES terminal_picture_test.cpp LIBRARIES spritedemo_terminal_parts test_support)
spritedemo_gtest(terminal_keys_tests LABEL unit
  SOURCES terminal_keys_test.cpp LIBRARIES spritedemo_terminal_parts)

# The program in tmux.
spritedemo_gtest(terminal_run_tests LABEL terminal TIMEOUT 120
  SOURCES terminal_run_test.cpp LIBRARIES test_support)
find_program(TMUX_PROGRAM tmux)
if(NOT TMUX_PROGRAM)
  message(STATUS "spritedemo: terminal runs in tmux skipped (tmux not found; apt-get install tmux)")
  # The reason stands in the name, where the test summary shows it.
  add_test(NAME TerminalRun.skipped.tmux_not_found_install_tmux
    COMMAND ${CMAKE_COMMAND} -E echo "terminal runs in tmux skipped: install tmux")
  set_tests_properties(TerminalRun.skipped.tmux_not_found_install_tmux PROPERTIES
    SKIP_REGULAR_EXPRESSION "skipped" LABELS "terminal")
endif()

# The program on pseudo-terminals of the test's own, some too slow to keep
# up: timed, so alone on the machine. (The one label matches both
# `ctest -L terminal` and `ctest -L wallclock`.)
spritedemo_gtest(terminal_pty_tests LABEL terminal-wallclock TIMEOUT 120 SERIAL
  SOURCES terminal_pty_test.cpp LIBRARIES test_support)

# Pixel pictures: the terminal's answers read, the sixel and kitty encoders
# checked by decoding what they send.
spritedemo_gtest(terminal_graphics_tests LABEL unit
  SOURCES terminal_graphics_test.cpp LIBRARIES spritedemo_terminal_parts test_support)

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
