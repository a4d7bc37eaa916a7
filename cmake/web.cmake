# The web page (the `web` preset, Emscripten): the demo, its WebAssembly and
# the picture in one self-contained spritedemo.html, and the tests that run
# under Node.js and in a headless browser.
#
#   cmake --workflow --preset web         # configure, build, test
#   cmake --build --preset web --target web_docs   # remake docs/spritedemo.html

set(SPRITEDEMO_NATIVE_PROGRAM "" CACHE FILEPATH
    "The native build's spritedemo: the browser test compares the page with its headless run")
set(SPRITEDEMO_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH
    "GoogleTest's sources, compiled here for the wasm unit tests")

# With warnings as errors (the `ci-web` preset) emcc's own warnings at link
# time are errors too.
if(CMAKE_COMPILE_WARNING_AS_ERROR)
  add_link_options(-Werror)
endif()

add_subdirectory(src)

# Small and fast: the code runs in Asyncify's instrumented form.
set(spritedemo_web_flags -O2)

# The program. Asyncify lets its blocking waits sleep; the picture is built in
# at /vaisseau.pcx; the page makes a new instance for each run.
add_executable(spritedemo_web web/main.cpp)
target_link_libraries(spritedemo_web PRIVATE spritedemo_run spritedemo_frontends)
target_compile_options(spritedemo_web PRIVATE ${spritedemo_web_flags})
target_link_options(spritedemo_web PRIVATE ${spritedemo_web_flags}
  -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536 -sASYNCIFY_IMPORTS=web_sleep
  "SHELL:--js-library ${PROJECT_SOURCE_DIR}/web/library.js"
  -sSINGLE_FILE=1 -sMODULARIZE=1 -sEXPORT_NAME=createSpritedemo -sENVIRONMENT=web
  -sEXIT_RUNTIME=1 -sMALLOC=emmalloc -sEXPORTED_RUNTIME_METHODS=callMain
  "SHELL:--embed-file ${PROJECT_SOURCE_DIR}/assets/vaisseau.pcx@/vaisseau.pcx")
set_target_properties(spritedemo_web PROPERTIES OUTPUT_NAME spritedemo
  LINK_DEPENDS "${PROJECT_SOURCE_DIR}/assets/vaisseau.pcx;${PROJECT_SOURCE_DIR}/web/library.js")
foreach(target spritedemo_platform spritedemo_system spritedemo_run spritedemo_frontends spritedemo_terminal_parts)
  target_compile_options(${target} PRIVATE ${spritedemo_web_flags})
endforeach()

# The page's icon: the ship, drawn as SVG by mkicon from the ship's drawing,
# mkicon compiled here too and run under Node.js.
add_executable(web_mkicon tools/mkicon.cpp)
target_compile_options(web_mkicon PRIVATE ${spritedemo_web_flags})
target_link_options(web_mkicon PRIVATE -sSINGLE_FILE=1 -sENVIRONMENT=node -sNODERAWFS=1 -sEXIT_RUNTIME=1)
set(spritedemo_icon ${PROJECT_BINARY_DIR}/icon.svg)
add_custom_command(
  OUTPUT ${spritedemo_icon}
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:web_mkicon>
          ${PROJECT_SOURCE_DIR}/assets/vaisseau.txt 16 ${spritedemo_icon}
  DEPENDS web_mkicon ${PROJECT_SOURCE_DIR}/assets/vaisseau.txt
  COMMENT "Drawing the page's icon")

# The page: the shell with the program's script, the page's own and the icon
# inlined.
set(spritedemo_page ${PROJECT_BINARY_DIR}/spritedemo.html)
add_custom_command(
  OUTPUT ${spritedemo_page}
  COMMAND ${CMAKE_COMMAND} -DSHELL=${PROJECT_SOURCE_DIR}/web/spritedemo.html
          -DPROGRAM=$<TARGET_FILE:spritedemo_web> -DPAGE=${PROJECT_SOURCE_DIR}/web/page.js
          -DRECORD=${PROJECT_SOURCE_DIR}/web/record.js
          -DICON=${spritedemo_icon} -DOUTPUT=${spritedemo_page} -P ${PROJECT_SOURCE_DIR}/cmake/web_page.cmake
  DEPENDS spritedemo_web ${spritedemo_icon} ${PROJECT_SOURCE_DIR}/web/spritedemo.html
          ${PROJECT_SOURCE_DIR}/web/page.js ${PROJECT_SOURCE_DIR}/web/record.js ${PROJECT_SOURCE_DIR}/cmake/web_page.cmake
  COMMENT "Making spritedemo.html")
add_custom_target(web_page ALL DEPENDS ${spritedemo_page})
add_custom_target(web_docs
  COMMAND ${CMAKE_COMMAND} -E copy ${spritedemo_page} ${PROJECT_SOURCE_DIR}/docs/spritedemo.html
  DEPENDS ${spritedemo_page}
  COMMENT "Copying the page to docs/spritedemo.html")

include(CTest)
if(NOT BUILD_TESTING)
  return()
endif()

# The committed page is the one this build makes.
add_test(NAME web_docs_page_is_current
  COMMAND ${CMAKE_COMMAND} -E compare_files ${spritedemo_page} ${PROJECT_SOURCE_DIR}/docs/spritedemo.html)

# GoogleTest, compiled for wasm (there is none in Emscripten's sysroot).
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${SPRITEDEMO_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The sprite and picture unit tests, unchanged, and the web build's own, run
# under Node.js.
set(web_test_sources
  tests/sincos_test.cpp
  tests/sprite_exact_test.cpp
  tests/sprite_test.cpp
  tests/x87_rules_test.cpp
  tests/web/extended_soft_test.cpp
  tests/web/frames_test.cpp)
add_executable(web_unit_tests ${web_test_sources})
target_link_libraries(web_unit_tests PRIVATE spritedemo_system gtest_main)
target_compile_options(web_unit_tests PRIVATE ${spritedemo_web_flags})
target_link_options(web_unit_tests PRIVATE ${spritedemo_web_flags}
  -sSINGLE_FILE=1 -sENVIRONMENT=node -sEXIT_RUNTIME=1 -sALLOW_MEMORY_GROWTH=1)
include(GoogleTest)
gtest_discover_tests(web_unit_tests DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES TEST_PREFIX "wasm.")

# The page in headless Chromium and Firefox ESR, against the native build's
# headless run; a browser that is not installed is a skipped test naming its
# package.
if(SPRITEDEMO_NATIVE_PROGRAM)
  find_program(SPRITEDEMO_NODE NAMES node nodejs REQUIRED)
  foreach(browser chromium firefox)
    if(browser STREQUAL "chromium")
      find_program(SPRITEDEMO_CHROMIUM NAMES chromium chromium-browser)
      set(found ${SPRITEDEMO_CHROMIUM})
      set(package chromium)
    else()
      find_program(SPRITEDEMO_FIREFOX NAMES firefox-esr firefox)
      set(found ${SPRITEDEMO_FIREFOX})
      set(package firefox-esr)
    endif()
    if(found)
      add_test(NAME web_page_in_${browser}
        COMMAND ${SPRITEDEMO_NODE} ${PROJECT_SOURCE_DIR}/tests/web/page_test.mjs --browser ${browser}
                --page ${spritedemo_page} --native ${SPRITEDEMO_NATIVE_PROGRAM})
      set_tests_properties(web_page_in_${browser} PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)
    else()
      # Named as the native tests name theirs (tests/tools.cmake).
      message(STATUS "spritedemo: the page in ${browser} is not tested (apt-get install ${package})")
      add_test(NAME web_page_in_${browser}.skipped.install_${package}
        COMMAND ${CMAKE_COMMAND} -E echo "skipped: install_${package}")
      set_tests_properties(web_page_in_${browser}.skipped.install_${package} PROPERTIES
        SKIP_REGULAR_EXPRESSION "^skipped: ")
    endif()
  endforeach()
endif()
