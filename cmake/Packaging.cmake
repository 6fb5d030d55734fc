# A Debian package of the tool, the command-line client, the device simulator, the desktop entry and the icon:
#   cmake --build build --target package    (or: cd build && cpack)
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tarnel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tarnel project")
set(CPACK_PACKAGE_CONTACT "Tarnel project <tarnel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Configuration tool for an Ethernet-to-serial device server with eight serial channels")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarnel connects to the device server on TCP port 65530, reads its configuration and changes it piece by piece: the device's IP address, mask, gateway and MAC address, and per channel the local and remote port, the remote IP and the serial settings. tarnel-cli does the same from scripts for one device or a fleet, with a readable configuration document. tarnel-devsim simulates the device for demos and training.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The Debian 12 Qt and font packages the program runs on.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libqt6network6 (>= 6.4), qt6-qpa-plugins (>= 6.4), fonts-noto-cjk")
include(CPack)
