# The Debian package (scripts/package builds it with cpack): everything `cmake --install`
# puts under /usr. Its dependencies are worked out by dpkg-shlibdeps from the shared libraries
# the binaries link; the encoders and tools Plenko runs are recommended, not required, since
# each feature that needs one says so when it is missing.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plenko)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Plenko authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "disk-space analyser and cleaner")
set(CPACK_PACKAGE_DESCRIPTION
  "Plenko indexes the folders you pick, shows where the space goes, proposes\n\
what can safely go and says why, moves files to the Trash with a history that\n\
can put them back, and shrinks pictures, videos, audio and documents through\n\
the installed encoders. Everything stays on your machine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Plenko authors <plenko@corvane.dev>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The QML modules and the SVG plugins are loaded at run time, so no linked library names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-window, \
qml6-module-qtquick-templates, qml6-module-qtqml-workerscript, qml6-module-qtquick-dialogs, \
qml6-module-qt-labs-qmlmodels, qml6-module-qt-labs-folderlistmodel, qml6-module-qtmultimedia, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "ffmpeg, libjxl-tools, webp, qpdf, zstd, 7zip, ghostscript, xdg-utils, pkexec, \
gstreamer1.0-plugins-good, gstreamer1.0-libav")
include(CPack)
