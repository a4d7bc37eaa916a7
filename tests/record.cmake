# Recorders: the animated GIF (decoded with giflib) and screenshots, on
# pictures made up here and on the program's own runs. Without giflib the
# GIF's suites are not built, and one skipped test stands for them.
spritedemo_gtest(record_tests LABEL record PREFIX "record."
  SOURCES record_test.cpp LIBRARIES spritedemo_record spritedemo_system test_support)
if(GIF_FOUND)
  target_link_libraries(record_tests PRIVATE GIF::GIF)
  target_compile_definitions(record_tests PRIVATE
    SPRITEDEMO_DOCS="${CMAKE_SOURCE_DIR}/docs"
    SPRITEDEMO_DOCS_TOOL="$<TARGET_FILE:make_docs_pictures>")
  add_dependencies(record_tests make_docs_pictures)
else()
  spritedemo_skipped_test(record.GifRecorder install_${spritedemo_package_of_gif} LABELS record)
endif()
