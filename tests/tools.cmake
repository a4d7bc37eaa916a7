# What the tests need beyond the build, each looked up once here beside the
# Debian package that holds it, and the functions that add a test or, when
# something it needs is missing, a test reported as skipped that names the
# packages to install.
#
# To see what a machine without them skips: SPRITEDEMO_TESTS_WITHOUT (a list
# of the programs below and mesa, or "all") takes them as missing, and
# CMAKE_DISABLE_FIND_PACKAGE_SDL2, _GIF, _X11 and _PkgConfig (FFmpeg's) build
# without the libraries.
set(SPRITEDEMO_TESTS_WITHOUT "" CACHE STRING
    "Programs of tests/tools.cmake (or mesa, or all) the tests take as missing")

# Programs, as program:package.
set(spritedemo_test_programs
  Xvfb:xvfb xdotool:xdotool import:imagemagick convert:imagemagick xprop:x11-utils evilwm:evilwm
  flock:util-linux script:bsdutils tmux:tmux xterm:xterm kitty:kitty valgrind:valgrind
  dpkg-deb:dpkg dpkg:dpkg readelf:binutils ldd:libc-bin zcat:gzip lintian:lintian
  desktop-file-validate:desktop-file-utils man:man-db groff:groff ffprobe:ffmpeg)
foreach(entry IN LISTS spritedemo_test_programs)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 program)
  list(GET entry 1 package)
  string(MAKE_C_IDENTIFIER "SPRITEDEMO_TOOL_${program}" variable)
  find_program(${variable} ${program} PATHS /usr/sbin /sbin)
  set(spritedemo_package_of_${program} ${package})
  if(${variable})
    set(spritedemo_have_${program} TRUE)
  else()
    set(spritedemo_have_${program} FALSE)
  endif()
endforeach()

# Libraries and files, as need:package: found by the build, or here.
find_package(X11 QUIET)
# kitty draws with OpenGL 3.3, which Xvfb gives through Mesa's software driver.
find_file(SPRITEDEMO_MESA_SWRAST swrast_dri.so
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri /usr/lib/dri /usr/lib64/dri NO_DEFAULT_PATH)
set(spritedemo_test_libraries sdl2:libsdl2-dev gif:libgif-dev x11:libx11-dev mesa:libgl1-mesa-dri)
set(spritedemo_have_sdl2 ${SDL2_FOUND})
set(spritedemo_have_gif ${GIF_FOUND})
set(spritedemo_have_x11 ${X11_FOUND})
if(SPRITEDEMO_MESA_SWRAST)
  set(spritedemo_have_mesa TRUE)
else()
  set(spritedemo_have_mesa FALSE)
endif()
foreach(entry IN LISTS spritedemo_test_libraries)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 need)
  list(GET entry 1 package)
  set(spritedemo_package_of_${need} ${package})
endforeach()
# FFmpeg's libraries, which the video recorder links, come in three packages.
set(spritedemo_have_ffmpeg ${FFMPEG_FOUND})
set(spritedemo_package_of_ffmpeg libavcodec-dev libavformat-dev libswscale-dev)

foreach(need IN LISTS SPRITEDEMO_TESTS_WITHOUT)
  if(need STREQUAL "all")
    foreach(entry IN LISTS spritedemo_test_programs)
      string(REGEX REPLACE ":.*" "" entry "${entry}")
      set(spritedemo_have_${entry} FALSE)
    endforeach()
    set(spritedemo_have_mesa FALSE)
  elseif(DEFINED spritedemo_package_of_${need} AND NOT need MATCHES "^(sdl2|gif|x11|ffmpeg)$")
    set(spritedemo_have_${need} FALSE)
  else()
    message(FATAL_ERROR "spritedemo: SPRITEDEMO_TESTS_WITHOUT names '${need}', not a program of tests/tools.cmake")
  endif()
endforeach()

# spritedemo_missing(<variable> <need>...): the packages of the needs that
# are missing, in <variable>; empty when all are here.
function(spritedemo_missing variable)
  set(packages)
  foreach(need IN LISTS ARGN)
    if(NOT DEFINED spritedemo_package_of_${need})
      message(FATAL_ERROR "spritedemo: a test needs '${need}', which tests/tools.cmake does not know")
    endif()
    if(NOT spritedemo_have_${need})
      list(APPEND packages ${spritedemo_package_of_${need}})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES packages)
  set(${variable} ${packages} PARENT_SCOPE)
endfunction()

# spritedemo_path(<variable> <program>): the program's path as looked up
# above; empty when it is missing.
function(spritedemo_path variable program)
  string(MAKE_C_IDENTIFIER "SPRITEDEMO_TOOL_${program}" tool)
  if(spritedemo_have_${program})
    set(${variable} ${${tool}} PARENT_SCOPE)
  else()
    set(${variable} "" PARENT_SCOPE)
  endif()
endfunction()

# spritedemo_skipped_test(<name> <why> [LABELS <label>...]): a test named
# <name>.skipped.<why>, where the test summary shows it, that is reported as
# skipped. <why> is install_<package>[_<package>...] when packages are
# missing, else a few words joined by underscores.
function(spritedemo_skipped_test name why)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "LABELS")
  set(test ${name}.skipped.${why})
  add_test(NAME ${test} COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${why}")
  set_tests_properties(${test} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: " LABELS "${arg_LABELS}")
  set_property(GLOBAL APPEND PROPERTY spritedemo_skipped_tests ${test})
endfunction()

# spritedemo_add_test(<name> [NEEDS <need>...] [LABELS <label>...]
#                     [PROPERTIES <property> <value>...] COMMAND <command>...)
# The test, or, when a need is missing, the skipped test naming the
# packages. A script that exits with 77 is reported as skipped too.
function(spritedemo_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "NEEDS;LABELS;PROPERTIES;COMMAND")
  spritedemo_missing(missing ${arg_NEEDS})
  if(missing)
    list(JOIN missing "_" packages)
    spritedemo_skipped_test(${name} install_${packages} LABELS ${arg_LABELS})
    return()
  endif()
  add_test(NAME ${name} COMMAND ${arg_COMMAND})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 LABELS "${arg_LABELS}" ${arg_PROPERTIES})
endfunction()

# spritedemo_gtest(<executable> LABEL <label> SOURCES <file>... LIBRARIES <target>...
#                  [NEEDS <need>...] [APART <Suite.Test>... APART_NEEDS <need>...]
#                  [PREFIX <prefix>] [TIMEOUT <seconds>] [SERIAL])
# A GoogleTest executable whose every test carries <label>: what a suite is
# labelled follows from the executable it is in, never from its name. SERIAL:
# the tests time the program against the wall clock and run alone. When a
# need is missing, each test keeps its name with .skipped.install_<packages>
# after it and is reported as skipped. The APART tests need more than the
# others: without it they skip themselves, named so.
function(spritedemo_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SERIAL" "LABEL;PREFIX;TIMEOUT" "SOURCES;LIBRARIES;NEEDS;APART;APART_NEEDS")
  add_executable(${name} ${arg_SOURCES})
  set(properties LABELS ${arg_LABEL})
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  spritedemo_missing(missing ${arg_NEEDS})
  set(suffix "")
  if(missing)
    list(JOIN missing "_" packages)
    list(JOIN missing " " words)
    set(suffix ".skipped.install_${packages}")
    # Its main lists the tests, and reports each one run as skipped.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/skipped_main.cpp)
    target_compile_definitions(${name} PRIVATE SPRITEDEMO_SKIPPED_BECAUSE="missing: install ${words}")
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest)
    set_property(GLOBAL APPEND PROPERTY spritedemo_skipped_tests "${name}'s tests (install ${words})")
  else()
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  endif()
  # Value-parameterized tests keep the names their generator gives
  # (Suite.Test/rules), without the parameter's bytes.
  set(discover DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_PREFIX "${arg_PREFIX}")
  if(NOT arg_APART)
    gtest_discover_tests(${name} ${discover} TEST_SUFFIX "${suffix}" PROPERTIES ${properties})
    return()
  endif()
  list(JOIN arg_APART ":" apart)
  gtest_discover_tests(${name} ${discover} TEST_FILTER "-${apart}" TEST_SUFFIX "${suffix}" PROPERTIES ${properties})
  if(NOT missing)
    spritedemo_missing(missing ${arg_APART_NEEDS})
    if(missing)
      list(JOIN missing "_" packages)
      set(suffix ".skipped.install_${packages}")
      foreach(test IN LISTS arg_APART)
        set_property(GLOBAL APPEND PROPERTY spritedemo_skipped_tests ${arg_PREFIX}${test}${suffix})
      endforeach()
    endif()
  endif()
  gtest_discover_tests(${name} ${discover} TEST_FILTER "${apart}" TEST_SUFFIX "${suffix}" PROPERTIES ${properties})
endfunction()
