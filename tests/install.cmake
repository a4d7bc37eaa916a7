# The program installed as a user installs it: into a prefix of its own, and
# as the Debian package; the manual page, the desktop entry and the icons.
# Each case is one run of install_test.sh; a case whose programs are missing
# is reported as skipped, with the packages to install in its name.

# Each case, then what it needs beyond CMake (tests/tools.cmake). The
# desktop entry comes with the window frontend.
set(install_case_needs_files)
set(install_case_needs_run_installed)
set(install_case_needs_run_other_ship)
set(install_case_needs_dir_without_picture)
set(install_case_needs_modules)
set(install_case_needs_package dpkg-deb)
set(install_case_needs_package_contents dpkg-deb dpkg readelf ldd)
set(install_case_needs_package_run dpkg-deb zcat)
set(install_case_needs_package_lintian dpkg-deb lintian)
set(install_case_needs_desktop_entry sdl2 desktop-file-validate)
set(install_case_needs_desktop_launch sdl2 Xvfb flock)
set(install_case_needs_icons convert)
set(install_case_needs_man_page man groff)
set(install_case_needs_man_options man)
set(install_cases
  files run_installed run_other_ship dir_without_picture modules
  package package_contents package_run package_lintian
  desktop_entry desktop_launch icons man_page man_options)

if(SDL2_FOUND)
  set(install_window 1)
else()
  set(install_window 0)
endif()
if(FFMPEG_FOUND)
  set(install_video 1)
else()
  set(install_video 0)
endif()
# The GIF recorder is built in when the recorders link giflib.
get_target_property(install_record_libraries spritedemo_record LINK_LIBRARIES)
if("GIF::GIF" IN_LIST install_record_libraries)
  set(install_gif 1)
else()
  set(install_gif 0)
endif()

foreach(case IN LISTS install_cases)
  set(properties TIMEOUT 300)
  if(SPRITEDEMO_SANITIZE AND case STREQUAL "desktop_launch")
    # As for the window tests: the GL and X libraries under SDL keep memory
    # to exit that the leak check cannot name.
    list(APPEND properties ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endif()
  spritedemo_add_test(install.${case} NEEDS ${install_case_needs_${case}} LABELS install PROPERTIES ${properties}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${case}
      ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
      $<TARGET_FILE:spritedemo> $<TARGET_FILE:mkpcx>
      ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND}
      ${install_window} ${install_gif} ${install_video}
      ${CMAKE_CURRENT_BINARY_DIR}/install_test)
  if(NOT TEST install.${case})
    continue()
  endif()
  # The package is made once; the cases that look into it share it.
  if(case STREQUAL "package")
    set_tests_properties(install.${case} PROPERTIES FIXTURES_SETUP install_package)
  elseif(case MATCHES "^package_")
    set_tests_properties(install.${case} PROPERTIES FIXTURES_REQUIRED install_package)
  endif()
endforeach()
