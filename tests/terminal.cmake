# The terminal frontend: its pure parts, and the program driven in tmux.
add_executable(terminal_picture_tests terminal_picture_test.cpp)
target_link_libraries(terminal_picture_tests PRIVATE spritedemo_terminal_parts test_support GTest::gtest_main)
gtest_discover_tests(terminal_picture_tests DISCOVERY_TIMEOUT 60)

add_executable(terminal_keys_tests terminal_keys_test.cpp)
target_link_libraries(terminal_keys_tests PRIVATE spritedemo_terminal_parts GTest::gtest_main)
gtest_discover_tests(terminal_keys_tests DISCOVERY_TIMEOUT 60)

# Runs the program on terminals: in tmux (skipped when tmux is missing) and on
# pseudo-terminals of its own.
add_executable(terminal_run_tests terminal_run_test.cpp tmux_pane.cpp)
target_link_libraries(terminal_run_tests PRIVATE test_support GTest::gtest_main)
# Alone on the machine: the checks time the program against the wall clock.
gtest_discover_tests(terminal_run_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)
