# Recordings in every format: the format table and the options always; the
# APNG, MP4 and WebM read back (the APNG by a reader of our own, the videos
# by FFmpeg) when FFmpeg's libraries were found.
spritedemo_gtest(video_tests LABEL record PREFIX "record."
  SOURCES video_test.cpp models/apng.cpp LIBRARIES spritedemo_app spritedemo_record test_support)
target_include_directories(video_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
find_package(ZLIB REQUIRED)
target_link_libraries(video_tests PRIVATE ZLIB::ZLIB)
if(FFMPEG_FOUND)
  target_link_libraries(video_tests PRIVATE PkgConfig::FFMPEG)
  find_program(SPRITEDEMO_FFPROBE ffprobe)
  if(SPRITEDEMO_FFPROBE)
    target_compile_definitions(video_tests PRIVATE SPRITEDEMO_FFPROBE="${SPRITEDEMO_FFPROBE}")
  else()
    add_test(NAME record.video.skipped.ffprobe_not_found_install_ffmpeg
      COMMAND ${CMAKE_COMMAND} -E echo "the MP4 is not probed: skipped, install ffmpeg")
    set_tests_properties(record.video.skipped.ffprobe_not_found_install_ffmpeg PROPERTIES
      SKIP_REGULAR_EXPRESSION "skipped" LABELS record)
  endif()
else()
  add_test(NAME record.video.skipped.ffmpeg_not_found_install_libavcodec-dev_libavformat-dev_libswscale-dev
    COMMAND ${CMAKE_COMMAND} -E echo "APNG, MP4 and WebM recordings skipped: FFmpeg's libraries were not found")
  set_tests_properties(record.video.skipped.ffmpeg_not_found_install_libavcodec-dev_libavformat-dev_libswscale-dev
    PROPERTIES SKIP_REGULAR_EXPRESSION "skipped" LABELS record)
endif()
