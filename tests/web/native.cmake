# Natively (with GCC, whose __float128 sits beside the x87 on x86, or where
# long double is binary128): the web build's soft x87 arithmetic and sine and
# cosine, against the x87 itself where there is one, and the animation's
# frames against the rules written out in the tests' own x87 type.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  spritedemo_gtest(web_exactness_tests LABEL unit
    SOURCES web/extended_soft_test.cpp web/frames_test.cpp LIBRARIES spritedemo_system)
endif()
