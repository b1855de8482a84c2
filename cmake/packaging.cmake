# cpack -G DEB: velmarik_VERSION_ARCH.deb with everything cmake --install puts in place under
# /usr: the tool, the library with its header, pkg-config and CMake files, the udev rule, the man
# page, the completions and the systemd units.
set(CPACK_PACKAGE_NAME velmarik)
set(CPACK_PACKAGE_VENDOR "Velmarik")
set(CPACK_PACKAGE_CONTACT "Velmarik maintainers <maintainers@velmarik.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control for up to eight USB HID telephone adapters")
set(CPACK_PACKAGE_DESCRIPTION
    "The velmarik tool (list, monitor, run, single calls, a demo, and velmarik serve, a loopback WebSocket bridge with a phone console), the C++ library libvelmarik with its header, pkg-config and CMake files, the udev rule for the adapters' hidraw nodes, systemd units for the service, the man page and bash and zsh completion.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
    ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
