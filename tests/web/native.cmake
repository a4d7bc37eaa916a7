# Natively (x86-64 with GCC's __float128): the web build's soft x87
# arithmetic and sine and cosine against the x87 and the C library, and the
# animation's frames against the rules in long double.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  spritedemo_gtest(web_exactness_tests LABEL unit
    SOURCES web/extended_soft_test.cpp web/frames_test.cpp LIBRARIES spritedemo_system)
endif()
