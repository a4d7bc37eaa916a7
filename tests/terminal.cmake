# The terminal frontend: its pure parts, and the program on real terminals.
spritedemo_gtest(terminal_picture_tests LABEL unit
  SOURCES terminal_picture_test.cpp LIBRARIES spritedemo_terminal_parts test_support)
spritedemo_gtest(terminal_keys_tests LABEL unit
  SOURCES terminal_keys_test.cpp LIBRARIES spritedemo_terminal_parts)

# Pixel pictures: the terminal's answers read, the sixel and kitty encoders
# checked by decoding what they send.
spritedemo_gtest(terminal_graphics_tests LABEL unit
  SOURCES terminal_graphics_test.cpp LIBRARIES spritedemo_terminal_parts test_support)

# The program in tmux.
spritedemo_gtest(terminal_run_tests LABEL terminal TIMEOUT 120 NEEDS tmux
  SOURCES terminal_run_test.cpp LIBRARIES test_support spritedemo_record)

# The program on pseudo-terminals of the test's own, some too slow to keep
# up: timed, so alone on the machine. (The one label matches both
# `ctest -L terminal` and `ctest -L wallclock`.)
spritedemo_gtest(terminal_pty_tests LABEL terminal-wallclock TIMEOUT 120 SERIAL
  SOURCES terminal_pty_test.cpp LIBRARIES test_support)

# The program in real graphics terminals on a private X server: xterm as a
# VT340 (sixel) and kitty (which draws with Mesa's software OpenGL), checked
# through what the X server shows. The animation is timed on the wall clock:
# alone on the machine.
add_executable(terminal_shot_check terminal_shot_check.cpp)
target_link_libraries(terminal_shot_check PRIVATE test_support)
target_compile_options(terminal_shot_check PRIVATE -O2)
set(terminal_graphics_needs_sixel xterm)
set(terminal_graphics_needs_kitty kitty mesa)
foreach(terminal sixel kitty)
  spritedemo_add_test(TerminalGraphics.${terminal}
    NEEDS ${terminal_graphics_needs_${terminal}} Xvfb flock xdotool import
    LABELS terminal PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/xterm_test.sh ${terminal}
      $<TARGET_FILE:spritedemo> ${CMAKE_SOURCE_DIR}/assets $<TARGET_FILE:terminal_shot_check>
      ${CMAKE_CURRENT_BINARY_DIR}/xterm_test/${terminal})
endforeach()
