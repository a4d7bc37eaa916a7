# Natively (x86-64 with GCC's __float128): the web build's soft x87
# arithmetic and sine and cosine against the x87 and the C library, and the
# animation's frames against the rules in long double.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_executable(web_exactness_tests
    ${CMAKE_CURRENT_LIST_DIR}/extended_soft_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frames_test.cpp)
  target_link_libraries(web_exactness_tests PRIVATE spritedemo_system GTest::gtest_main)
  gtest_discover_tests(web_exactness_tests DISCOVERY_TIMEOUT 60)
endif()
