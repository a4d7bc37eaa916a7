# Recorders: the animated GIF (decoded with giflib) and screenshots, on
# pictures made up here and on the program's own runs.
add_executable(record_tests record_test.cpp)
target_link_libraries(record_tests PRIVATE spritedemo_record spritedemo_system test_support GTest::gtest_main)
if(GIF_FOUND)
  target_link_libraries(record_tests PRIVATE GIF::GIF)
  target_compile_definitions(record_tests PRIVATE
    SPRITEDEMO_DOCS="${CMAKE_SOURCE_DIR}/docs"
    SPRITEDEMO_DOCS_TOOL="$<TARGET_FILE:make_docs_pictures>")
  add_dependencies(record_tests make_docs_pictures)
endif()
gtest_discover_tests(record_tests TEST_PREFIX "record." DISCOVERY_TIMEOUT 60)
