# What `cmake --install` puts in place, and the Debian package `cpack -G DEB`
# makes of it. Paths follow the GNU layout under the install prefix.
include(GNUInstallDirs)

install(TARGETS toviconvert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The tray application's module, where the program looks for it (src/App).
install(TARGETS toviconvert_tray LIBRARY DESTINATION ${TOVI_MODULE_DIR})
install(FILES "${PROJECT_SOURCE_DIR}/data/com.orvane.tovi.convert.desktop"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# Every icon under data/icons keeps its theme path (hicolor/<size>/<context>/).
install(DIRECTORY "${PROJECT_SOURCE_DIR}/data/icons/" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
# The file managers' action templates (Nautilus script, Nemo action, Dolphin service
# menu, Thunar action), written by tovi_action_templates; Settings installs them per user.
install(DIRECTORY "${PROJECT_BINARY_DIR}/actions/" DESTINATION ${CMAKE_INSTALL_DATADIR}/toviconvert/actions
        USE_SOURCE_PERMISSIONS)

# What Debian and the software centres read about the package: the AppStream
# metadata, the copyright file, the changelog and the manual page, compressed
# with gzip -9n (no name, no time) as Debian's tools do.
set(_tovi_package "${PROJECT_BINARY_DIR}/package")
set(TOVI_DEBIAN_REVISION 1)
set(TOVI_MAINTAINER "Tovi Convert maintainers <convert@orvane.com>")

# Screenshots: the renders of the GUI tests, published under the project's page.
set(SCREENSHOTS "https://orvane.com/convert/screenshots")
set(VERSION "${PROJECT_VERSION}")
set(DATE "${TOVI_RELEASE_DATE}")
configure_file("${PROJECT_SOURCE_DIR}/data/com.orvane.tovi.convert.metainfo.xml.in"
               "${_tovi_package}/com.orvane.tovi.convert.metainfo.xml" @ONLY)
install(FILES "${_tovi_package}/com.orvane.tovi.convert.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The licence texts of the bundled assets come from their npm packages.
function(tovi_copyright_text path variable)
  file(READ "${path}" text)
  string(REPLACE "\r" "" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  # Each line indented by one space, an empty one written " ." (twice: empty
  # lines in a row share their line feeds).
  string(REPLACE "\n" "\n " text " ${text}")
  string(REGEX REPLACE "\n[ \t]*\n" "\n .\n" text "${text}")
  string(REGEX REPLACE "\n[ \t]*\n" "\n .\n" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()
function(tovi_npm_version package variable)
  file(READ "${PROJECT_SOURCE_DIR}/node_modules/${package}/package.json" json)
  string(JSON version GET "${json}" version)
  set(${variable} "${version}" PARENT_SCOPE)
endfunction()
set(_tabler "${PROJECT_SOURCE_DIR}/node_modules/@tabler/icons")
set(_imgly "${PROJECT_SOURCE_DIR}/node_modules/@imgly/background-removal-data")
tovi_copyright_text("${_tabler}/LICENSE" _expat)
string(REGEX REPLACE "^ MIT License\n \\.\n" "" EXPAT_TEXT "${_expat}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" _match "${_expat}")
set(TABLER_COPYRIGHT "${CMAKE_MATCH_1}")
tovi_npm_version(@tabler/icons TABLER_VERSION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_tabler}/LICENSE")
# The model's paragraphs when the model is made and installed (src/Image): its
# Files paragraph after the icons', its licence after the others.
set(MODEL_FILES "")
set(MODEL_LICENSE "")
if(TOVI_SYSTEM_PYTHON AND EXISTS "${_imgly}/dist/resources.json")
  tovi_copyright_text("${_imgly}/LICENSE.md" AGPL_TEXT)
  tovi_npm_version(@imgly/background-removal-data IMGLY_VERSION)
  configure_file("${PROJECT_SOURCE_DIR}/data/package/copyright-model.in" "${_tovi_package}/copyright-model" @ONLY)
  file(READ "${_tovi_package}/copyright-model" _model)
  string(FIND "${_model}" "\nLicense: AGPL-3\n" _split)
  string(SUBSTRING "${_model}" 0 ${_split} MODEL_FILES)
  string(SUBSTRING "${_model}" ${_split} -1 MODEL_LICENSE)
  string(STRIP "${MODEL_FILES}" MODEL_FILES)
  string(PREPEND MODEL_FILES "\n\n")
  string(STRIP "${MODEL_LICENSE}" MODEL_LICENSE)
  string(PREPEND MODEL_LICENSE "\n\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_imgly}/LICENSE.md")
endif()
configure_file("${PROJECT_SOURCE_DIR}/data/package/copyright.in" "${_tovi_package}/copyright" @ONLY)
install(FILES "${_tovi_package}/copyright" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/toviconvert)

set(DEBIAN_VERSION "${PROJECT_VERSION}-${TOVI_DEBIAN_REVISION}")
set(MAINTAINER "${TOVI_MAINTAINER}")
execute_process(COMMAND date -u -R -d "${TOVI_RELEASE_DATE} 12:00" OUTPUT_VARIABLE CHANGELOG_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file("${PROJECT_SOURCE_DIR}/data/package/changelog.in" "${_tovi_package}/changelog.Debian" @ONLY)
add_custom_command(OUTPUT "${_tovi_package}/changelog.Debian.gz"
  COMMAND gzip -9nkf "${_tovi_package}/changelog.Debian"
  DEPENDS "${_tovi_package}/changelog.Debian" VERBATIM)
add_custom_target(tovi_changelog ALL DEPENDS "${_tovi_package}/changelog.Debian.gz")
install(FILES "${_tovi_package}/changelog.Debian.gz" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/toviconvert)
install(FILES "${PROJECT_SOURCE_DIR}/data/package/lintian-overrides" DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME toviconvert)
# Written by tovi_manual_page (src/App).
install(FILES "${_tovi_package}/toviconvert.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME "toviconvert")
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_CONTACT "${TOVI_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Convert files at your cursor, without uploading anything")
# Lines under 80 characters, none starting with a space (Debian shows those
# verbatim).
set(CPACK_PACKAGE_DESCRIPTION
    "A tray application that converts files from a radial menu opened at the\n\
pointer while dragging files, or for the file manager's selection: images,\n\
PDFs, documents, spreadsheets, audio, video, subtitles and archives, written\n\
next to their sources.")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${TOVI_DEBIAN_REVISION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The shared libraries come from what the binary links (dpkg-shlibdeps);
# the rest is what it loads or runs at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package carries the program without its debugging symbols.
set(CPACK_STRIP_FILES ON)
# gzip, which the program also runs, is essential: never named.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-image-formats-plugins, libqt6svg6, shared-mime-info, zip, unzip, libarchive-tools, \
poppler-utils, tesseract-ocr-eng, fonts-urw-base35, fonts-liberation2, fonts-dejavu-core, gstreamer1.0-plugins-base, \
gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-plugins-ugly, gstreamer1.0-libav")
# Libraries opened at run time rather than linked.
get_property(_loaded GLOBAL PROPERTY TOVI_LOADED_PACKAGES)
foreach(_package IN LISTS _loaded)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${_package}")
endforeach()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libreoffice-writer-nogui | libreoffice-writer, libreoffice-calc-nogui | libreoffice-calc, qt6-wayland")
set(CPACK_GENERATOR "DEB")
include(CPack)
