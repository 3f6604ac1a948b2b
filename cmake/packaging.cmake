# What is installed beside the program, and the packages cpack makes of it:
# a .deb on Linux, a zip on Windows. Every time stamp in them is the last
# commit's, so that two builds of one commit give the same bytes.

set(QUARTZUP_MAINTAINER "the quartzup developers <quartzup@example.org>"
    CACHE STRING "Maintainer named in the .deb and its changelog, as \"Name <address>\"")

set(quartzup_source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(quartzup_source_date_epoch STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE quartzup_source_date_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
if(NOT quartzup_source_date_epoch MATCHES "^[0-9]+$")
  set(quartzup_source_date_epoch 0)
endif()

set(CPACK_PACKAGE_NAME quartzup)
set(CPACK_PACKAGE_VENDOR "the quartzup developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "quartzup rewrites the comm params record of an Orvane 4475 chip image (an
Intel HEX text file) with the bytes of one of 13 channels, so that the chip
runs from a 20 MHz clock, after checking the model number and firmware
version in the header record. The converted image takes the old one's place
through a temporary file beside it, flushed to the disk first.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/generated/cpack_project_config.cmake)
# Read by cpack as it packs: the archives take their time stamps from it.
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE}
     CONTENT "set(ENV{SOURCE_DATE_EPOCH} ${quartzup_source_date_epoch})\n")

set(data_files OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The web page that both packages take, the web preset's. The presets that
# make packages name it, and a package that names it is never made without
# it, so that a package made before the page cannot lack it unnoticed.
set(QUARTZUP_WEB_PAGE "" CACHE FILEPATH
  "The web page the packages take (build-web/quartzup.html of the web preset); none when empty")
if(QUARTZUP_WEB_PAGE)
  # A build without its page stops here, before anything is built; the
  # install checks again, for a page removed since.
  if(NOT EXISTS "${QUARTZUP_WEB_PAGE}")
    message(FATAL_ERROR "The web page ${QUARTZUP_WEB_PAGE} is missing: build it first "
      "(cmake --workflow --preset web), or configure with -DQUARTZUP_WEB_PAGE= for a package without it")
  endif()
  if(WIN32)
    set(web_page_directory .)
  else()
    set(web_page_directory ${CMAKE_INSTALL_DATADIR}/quartzup)
  endif()
  install(CODE "if(NOT EXISTS \"${QUARTZUP_WEB_PAGE}\")
  message(FATAL_ERROR \"The web page ${QUARTZUP_WEB_PAGE} is missing: build it first \"
    \"(cmake --workflow --preset web), or configure with -DQUARTZUP_WEB_PAGE= for a package without it\")
endif()")
  install(FILES ${QUARTZUP_WEB_PAGE} DESTINATION ${web_page_directory} PERMISSIONS ${data_files})
endif()

if(WIN32)
  # The zip: the program, the web page, the README, the license and the
  # manual as HTML, which leaves quartzup.html to the page.
  find_program(QUARTZUP_MANDOC mandoc)
  install(FILES README.md DESTINATION . PERMISSIONS ${data_files})
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt PERMISSIONS ${data_files})
  if(QUARTZUP_MANDOC)
    add_custom_command(OUTPUT quartzup.1.html
      COMMAND ${QUARTZUP_MANDOC} -T html -O style=none ${PROJECT_SOURCE_DIR}/doc/quartzup.1 > quartzup.1.html
      DEPENDS doc/quartzup.1 VERBATIM)
    add_custom_target(manual_html ALL DEPENDS quartzup.1.html)
    install(FILES ${PROJECT_BINARY_DIR}/quartzup.1.html DESTINATION . PERMISSIONS ${data_files})
  else()
    message(WARNING "mandoc not found: the zip holds no manual page")
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME quartzup-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  # Compressed as Debian wants them, with no name or time stamp inside.
  set(doc_directory ${CMAKE_INSTALL_DATADIR}/doc/quartzup)
  configure_file(doc/changelog.in generated/changelog @ONLY)
  file(READ LICENSE license_text)
  string(REGEX REPLACE "\n$" "" license_text "${license_text}")
  string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
  string(REGEX REPLACE "\n" "\n " license_text "${license_text}")
  string(REGEX REPLACE "^Copyright \\(c\\) ([^\n]*)\n \\.\n " "" license_body "${license_text}")
  file(CONFIGURE OUTPUT generated/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: quartzup

Files: *
Copyright: 2026 the quartzup developers
License: ISC
 ${license_body}
")
  foreach(source IN ITEMS ${PROJECT_SOURCE_DIR}/doc/quartzup.1 ${PROJECT_BINARY_DIR}/generated/changelog
                          ${PROJECT_SOURCE_DIR}/README.md)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT generated/${name}.gz
      COMMAND gzip -9 -n -c ${source} > generated/${name}.gz
      DEPENDS ${source} VERBATIM)
    list(APPEND compressed ${PROJECT_BINARY_DIR}/generated/${name}.gz)
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${compressed})
  install(FILES ${PROJECT_BINARY_DIR}/generated/quartzup.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 PERMISSIONS ${data_files})
  install(FILES ${PROJECT_BINARY_DIR}/generated/changelog.gz ${PROJECT_BINARY_DIR}/generated/copyright
                ${PROJECT_BINARY_DIR}/generated/README.md.gz
          DESTINATION ${doc_directory} PERMISSIONS ${data_files})
  # Where bash-completion looks for a command's completion when it is first
  # completed.
  install(FILES completion/quartzup.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME quartzup PERMISSIONS ${data_files})

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUARTZUP_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
  set(CPACK_STRIP_FILES ON)
  # A static binary needs no libraries; a dynamic one lists what it needs.
  if(NOT QUARTZUP_STATIC OR QUARTZUP_DEB_DYNAMIC)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()
include(CPack)
