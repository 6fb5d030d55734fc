# A Debian package of the tool, the command-line client, the device simulator, the serial
# ports (tarnel-vcom and its service), the lab (tarnel-lab), the Ansible collection, the desktop
# entry and the icon:
#   cmake --build build --target package    (or: cd build && cpack)
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tarnel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tarnel project")
set(CPACK_PACKAGE_CONTACT "Tarnel project <maintainers@tarnel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "configuration tool for an Ethernet-to-serial device server")
# Lines of at most 80 characters, as Debian wants them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Tarnel connects to a device server with eight serial channels on TCP port"
    "65530, reads its configuration and changes it piece by piece: the device's IP"
    "address, mask, gateway and MAC address, and per channel the local and remote"
    "port, the remote IP address and the serial settings."
    "tarnel-cli does the same from scripts, for one device or a whole fleet, with a"
    "readable configuration document; tarnel-devsim simulates the device (or a"
    "fleet of them) for demos, tests and training; tarnel-vcom makes a unit's"
    "channels local serial ports for serial programs on the host; tarnel-lab builds"
    "simulated sites on a real Ethernet segment in network namespaces. The Ansible"
    "collection tarnel.device provisions sites on many networks through tarnel-cli.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The libraries the binaries link, as dpkg-shlibdeps finds them, and what they load at run
# time without linking it: the Qt platform plugins and the CJK fonts of the window.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# tarnel-lab is a Python program on iproute2 (and nsenter of util-linux, which is essential).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins (>= 6.4), fonts-noto-cjk, python3, iproute2")
# The collection is for those who use Ansible; the window and the CLI need none of it. A lab's
# delay needs vde2, its loss nftables.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ansible-core (>= 2.14)")
# tarnel-cli watch writes its history (--history) through git and its metrics (--textfile) for
# node_exporter's textfile collector.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "vde2, nftables, git, prometheus-node-exporter")
# The copyright file and the changelog Debian wants beside every package's documentation.
set(package_dir ${PROJECT_SOURCE_DIR}/resources/package)
set(changelog_gz ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
    COMMAND gzip -9 -n -c ${package_dir}/changelog > ${changelog_gz}
    DEPENDS ${package_dir}/changelog
    VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${package_dir}/copyright ${changelog_gz}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarnel)

# What the package puts in /etc stays the administrator's once changed.
set(package_conffiles ${PROJECT_BINARY_DIR}/conffiles)
file(WRITE ${package_conffiles} "/etc/tarnel/vcom/example.conf\n/etc/tarnel/watch/example.conf\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${package_conffiles})

include(CPack)
