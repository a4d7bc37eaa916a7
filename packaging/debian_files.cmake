# Run by CPack once it has staged the installation, before it makes the
# Debian package: what Debian asks of a package beyond the installed files.
# - The program goes to usr/games, where Debian keeps games; its picture
#   stays in usr/share/spritedemo, which is still ../share/spritedemo from
#   there. Notes and comments the program does not need are stripped too.
# - The manual page and the changelog are compressed with gzip -9n (no name,
#   no time stamp, so the same files give the same package); the changelog
#   and the copyright go to usr/share/doc/spritedemo.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(sources "${CPACK_SPRITEDEMO_PACKAGING_DIR}")
find_program(GZIP_PROGRAM gzip)
if(NOT GZIP_PROGRAM)
  message(FATAL_ERROR "gzip is needed to make the Debian package")
endif()
set(dir_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

function(gzip_to source destination)
  execute_process(
    COMMAND "${GZIP_PROGRAM}" -9nc "${source}"
    OUTPUT_FILE "${destination}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${source}: ${status}")
  endif()
  file(CHMOD "${destination}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

set(program "${root}/bin/spritedemo")
if(NOT EXISTS "${program}")
  message(FATAL_ERROR "the staged installation has no ${program}")
endif()
if(CPACK_SPRITEDEMO_STRIP)
  execute_process(COMMAND "${CPACK_SPRITEDEMO_STRIP}" --remove-section=.comment --remove-section=.note "${program}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${program}: ${status}")
  endif()
endif()
file(MAKE_DIRECTORY "${root}/games")
file(RENAME "${program}" "${root}/games/spritedemo")
file(GLOB left "${root}/bin/*")
if(left)
  message(FATAL_ERROR "usr/bin holds more than the program: ${left}")
endif()
file(REMOVE_RECURSE "${root}/bin")
file(CHMOD "${root}/games" PERMISSIONS ${dir_permissions})

set(man "${root}/share/man/man6/spritedemo.6")
if(NOT EXISTS "${man}")
  message(FATAL_ERROR "the staged installation has no ${man}")
endif()
gzip_to("${man}" "${man}.gz")
file(REMOVE "${man}")

set(doc "${root}/share/doc/spritedemo")
file(MAKE_DIRECTORY "${doc}")
gzip_to("${sources}/changelog" "${doc}/changelog.gz")
file(COPY_FILE "${sources}/copyright" "${doc}/copyright")
file(CHMOD "${doc}/copyright" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(CHMOD "${root}/share/doc" "${doc}" PERMISSIONS ${dir_permissions})
