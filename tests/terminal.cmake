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
