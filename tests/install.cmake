# The program installed as a user installs it: into a prefix of its own, and
# as the Debian package; the manual page, the desktop entry and the icons.
# Each case is one run of install_test.sh; a case whose programs are missing
# is reported as skipped, with the package to install in its name.

# Each case, then the programs it needs beyond CMake, as program:package.
set(install_case_needs_files)
set(install_case_needs_run_installed)
set(install_case_needs_run_other_ship)
set(install_case_needs_dir_without_picture)
set(install_case_needs_package dpkg-deb:dpkg)
set(install_case_needs_package_contents dpkg-deb:dpkg dpkg:dpkg readelf:binutils)
set(install_case_needs_package_run dpkg-deb:dpkg)
set(install_case_needs_package_lintian dpkg-deb:dpkg lintian:lintian)
set(install_case_needs_desktop_entry desktop-file-validate:desktop-file-utils)
set(install_case_needs_desktop_launch Xvfb:xvfb flock:util-linux)
set(install_case_needs_icons convert:imagemagick)
set(install_case_needs_man_page man:man-db groff:groff)
set(install_case_needs_man_options man:man-db)
set(install_cases
  files run_installed run_other_ship dir_without_picture
  package package_contents package_run package_lintian
  desktop_entry desktop_launch icons man_page man_options)

if(SDL2_FOUND)
  set(install_window 1)
else()
  set(install_window 0)
endif()
# The GIF recorder is built in when the recorders link giflib.
get_target_property(install_record_libraries spritedemo_record LINK_LIBRARIES)
if("GIF::GIF" IN_LIST install_record_libraries)
  set(install_gif 1)
else()
  set(install_gif 0)
endif()

foreach(case IN LISTS install_cases)
  set(missing)
  foreach(need IN LISTS install_case_needs_${case})
    string(REPLACE ":" ";" need "${need}")
    list(GET need 0 tool)
    list(GET need 1 package)
    string(MAKE_C_IDENTIFIER "INSTALL_TEST_${tool}" variable)
    find_program(${variable} ${tool} PATHS /usr/sbin /sbin)
    if(NOT ${variable})
      list(APPEND missing ${package})
    endif()
  endforeach()
  if(NOT SDL2_FOUND AND case MATCHES "^desktop_")
    set(missing "sdl2_not_found_no_desktop_entry")
  endif()
  if(missing)
    list(REMOVE_DUPLICATES missing)
    list(JOIN missing "_" reason)
    if(NOT reason STREQUAL "sdl2_not_found_no_desktop_entry")
      set(reason "install_${reason}")
    endif()
    add_test(NAME install.${case}.skipped.${reason}
      COMMAND ${CMAKE_COMMAND} -E echo "install.${case} skipped: ${reason}")
    set_tests_properties(install.${case}.skipped.${reason} PROPERTIES
      SKIP_REGULAR_EXPRESSION "skipped" LABELS "install")
    continue()
  endif()
  add_test(NAME install.${case}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${case}
      ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
      $<TARGET_FILE:spritedemo> $<TARGET_FILE:mkpcx>
      ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND}
      ${install_window} ${install_gif}
      ${CMAKE_CURRENT_BINARY_DIR}/install_test)
  set_tests_properties(install.${case} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS "install")
  # The package is made once; the cases that look into it share it.
  if(case STREQUAL "package")
    set_tests_properties(install.${case} PROPERTIES FIXTURES_SETUP install_package)
  elseif(case MATCHES "^package_")
    set_tests_properties(install.${case} PROPERTIES FIXTURES_REQUIRED install_package)
  endif()
  if(SPRITEDEMO_SANITIZE AND case STREQUAL "desktop_launch")
    # As for the window tests: the GL and X libraries under SDL keep memory
    # to exit that the leak check cannot name.
    set_tests_properties(install.${case} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endif()
endforeach()
