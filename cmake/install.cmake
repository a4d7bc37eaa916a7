# Installation as a Linux program, and its Debian package.
#
#   cmake --install BUILD --prefix P   P/bin/spritedemo, its picture, manual
#                                      page, desktop entry and icons
#   cpack -G DEB (in BUILD)            spritedemo_VERSION_ARCH.deb
#
# The program looks for its picture in ../share/spritedemo and its modules in
# ../lib/spritedemo beside its own directory, so bin/, share/ and lib/ keep
# these names whatever GNUInstallDirs says.

# The desktop icons, drawn from the ship's drawing at every size the desktop
# asks for; a multiple of 16 keeps the pixels square.
set(SPRITEDEMO_ICON_SIZES 16 32 48 64 128 256)
add_executable(mkicon ${PROJECT_SOURCE_DIR}/tools/mkicon.cpp)
target_link_libraries(mkicon PRIVATE PNG::PNG)
set(icon_files)
set(icon_commands)
foreach(size IN LISTS SPRITEDEMO_ICON_SIZES)
  set(icon ${PROJECT_BINARY_DIR}/icons/${size}x${size}/spritedemo.png)
  list(APPEND icon_files ${icon})
  list(APPEND icon_commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/${size}x${size}
    COMMAND mkicon ${PROJECT_SOURCE_DIR}/assets/vaisseau.txt ${size} ${icon})
endforeach()
add_custom_command(
  OUTPUT ${icon_files}
  ${icon_commands}
  DEPENDS mkicon ${PROJECT_SOURCE_DIR}/assets/vaisseau.txt
  COMMENT "Drawing the icons from assets/vaisseau.txt")
add_custom_target(icons ALL DEPENDS ${icon_files})

install(TARGETS spritedemo RUNTIME DESTINATION bin)
# The modules the program opens when their part is chosen (the window, the
# FFmpeg recorders), in lib/spritedemo beside bin, where it looks for them.
foreach(module spritedemo-window spritedemo-video)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION lib/spritedemo)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/assets/vaisseau.pcx DESTINATION share/spritedemo)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/spritedemo.6 DESTINATION share/man/man6)
# The desktop entry starts the window frontend: without SDL2 it could not
# open, so the entry and its icons come only with the window.
if(SDL2_FOUND)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/spritedemo.desktop DESTINATION share/applications)
  foreach(size IN LISTS SPRITEDEMO_ICON_SIZES)
    install(FILES ${PROJECT_BINARY_DIR}/icons/${size}x${size}/spritedemo.png
      DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
else()
  message(STATUS "spritedemo: desktop entry and icons NOT installed (no window frontend to start)")
endif()

# The package's changelog must name the version being built.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^spritedemo \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with '${changelog_head}': "
    "add an entry for spritedemo ${PROJECT_VERSION} at its top")
endif()

# The Debian package: the same files under /usr, and what Debian asks of a
# package besides (a compressed manual page and changelog, the copyright,
# stripped binaries), added by packaging/debian_files.cmake once CPack has
# staged the installation.
set(SPRITEDEMO_PACKAGE_MAINTAINER "spritedemo maintainers <maintainers@spritedemo.example>"
  CACHE STRING "The Debian package's maintainer, as: name <address>")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME spritedemo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SPRITEDEMO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DOS VGA mode 13h sprite demo on an emulated PC")
# The long description says what this build does: the window and the GIF
# recorder only when they were built (each part whole lines of the text).
set(package_window "")
set(package_gif "")
if(SDL2_FOUND)
  set(package_window "
in a window (SDL2), at the monitor's 4:3 and crisp at any size;")
endif()
if(GIF_FOUND)
  set(package_gif "
The whole run can also be recorded as an animated GIF, exact in pixels,
colours and time.")
endif()
set(package_video "")
if(FFMPEG_FOUND)
  set(package_video "
It records as an animated PNG (lossless, each picture at its exact time),
an MP4 (H.264) to share, or a WebM (VP9).")
endif()
set(CPACK_PACKAGE_DESCRIPTION
  "A classic DOS demo for VGA mode 13h (320 x 200, 256 colours), run on an
emulated PC. It cuts a 16 x 16 ship out of a PCX picture and draws it four
ways: plain, with colour 0 transparent, scaled ten times and rotated in a
swinging animation paced by the vertical retrace, each with its French
caption; then it dumps the picture's pixels and prints the credits.
.
The emulated monitor is shown${package_window}
in a terminal, pixel-exact in sixel or the kitty graphics protocol, else in
coloured half blocks; or headless, with keys typed from a script.
Every picture can be recorded as a PNG file.${package_gif}${package_video}
A key saves a screenshot.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian_files.cmake)
set(CPACK_SPRITEDEMO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(CPACK_SPRITEDEMO_STRIP ${CMAKE_STRIP})
# Directories as Debian wants them whatever the umask of the one packaging.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Dependencies: the libraries the program links, as dpkg-shlibdeps finds
# them; without it, the Debian 12 packages of the libraries the build found.
find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(deb_depends "libc6" "libgcc-s1" "libstdc++6" "libpng16-16")
  if(SDL2_FOUND)
    list(APPEND deb_depends "libsdl2-2.0-0")
  endif()
  if(GIF_FOUND)
    list(APPEND deb_depends "libgif7")
  endif()
  if(FFMPEG_FOUND)
    list(APPEND deb_depends "libavcodec59" "libavformat59" "libswscale6" "libavutil57")
  endif()
  list(JOIN deb_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
  message(STATUS "spritedemo: dpkg-shlibdeps not found; the package depends on: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()

# `make package_source`: the sources without build trees or version control.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/Testing/" "/frames/" "\\\\.swp$")

include(CPack)
