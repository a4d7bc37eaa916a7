# Recordings in every format: the format table and the options always; the
# APNG, MP4 and WebM read back (the APNG by a reader of our own, the videos
# by FFmpeg) when FFmpeg's libraries were found.
# With the videos, the MP4 is also probed by ffprobe, when there is one.
set(video_apart)
if(FFMPEG_FOUND)
  set(video_apart APART VideoRecorder.TheMp4IsH264InYuv420pAsFfprobeSeesIt APART_NEEDS ffprobe)
endif()
spritedemo_gtest(video_tests LABEL record PREFIX "record."
  SOURCES video_test.cpp models/apng.cpp LIBRARIES spritedemo_app spritedemo_record test_support ${video_apart})
target_include_directories(video_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
find_package(ZLIB REQUIRED)
target_link_libraries(video_tests PRIVATE ZLIB::ZLIB)
if(FFMPEG_FOUND)
  # The recorder linked in, as the program opens it from its module.
  target_link_libraries(video_tests PRIVATE spritedemo_video PkgConfig::FFMPEG)
  spritedemo_path(video_ffprobe ffprobe)
  if(video_ffprobe)
    target_compile_definitions(video_tests PRIVATE SPRITEDEMO_FFPROBE="${video_ffprobe}")
  endif()
else()
  # The APNG, MP4 and WebM recordings are not built.
  spritedemo_missing(video_missing ffmpeg)
  list(JOIN video_missing "_" video_missing)
  spritedemo_skipped_test(record.video install_${video_missing} LABELS record)
endif()
