# What `cmake --install` puts in place, and the Debian package `cpack -G DEB`
# makes of it. Paths follow the GNU layout under the install prefix.
include(GNUInstallDirs)

install(TARGETS toviconvert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${PROJECT_SOURCE_DIR}/data/com.orvane.tovi.convert.desktop"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# Every icon under data/icons keeps its theme path (hicolor/<size>/<context>/).
install(DIRECTORY "${PROJECT_SOURCE_DIR}/data/icons/" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
# The file managers' action templates (Nautilus script, Nemo action, Dolphin service
# menu, Thunar action), written by tovi_action_templates; Settings installs them per user.
install(DIRECTORY "${PROJECT_BINARY_DIR}/actions/" DESTINATION ${CMAKE_INSTALL_DATADIR}/toviconvert/actions
        USE_SOURCE_PERMISSIONS)

set(CPACK_PACKAGE_NAME "toviconvert")
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_CONTACT "Tovi Convert maintainers <convert@orvane.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Convert files at your cursor, without uploading anything")
set(CPACK_PACKAGE_DESCRIPTION
    "A tray application that converts files from a radial menu opened at the pointer while\n\
 dragging files, or for the file manager's selection: images, PDFs, documents,\n\
 spreadsheets, audio, video, subtitles and archives, written next to their sources.")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The shared libraries come from what the binary links (dpkg-shlibdeps);
# the rest is what it loads or runs at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package carries the program without its debugging symbols.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-image-formats-plugins, libqt6svg6, shared-mime-info, zip, unzip, gzip, libarchive-tools, \
tesseract-ocr-eng, fonts-urw-base35, fonts-liberation2, fonts-dejavu-core, gstreamer1.0-plugins-base, \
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
