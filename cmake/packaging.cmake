# cpack -G DEB: the three packages Debian would make of these sources, each of one install
# component, with its binaries stripped and their debug information in a -dbgsym package beside:
#   libvelmarik1      the shared library (component library)
#   libvelmarik-dev   its header, the .so link, the pkg-config and CMake files (development)
#   velmarik          the tool, the udev rule, the systemd units and sysusers file, the man page
#                     and the completions (tool)
#   python3-velmarik  the Python module, for the system's python3 (python), where it is built
# Each has its copyright and changelog in /usr/share/doc/PACKAGE, as Debian's policy asks.
include(GNUInstallDirs)
set(CPACK_PACKAGE_NAME velmarik)
set(CPACK_PACKAGE_VENDOR "Velmarik")
set(CPACK_PACKAGE_CONTACT "Velmarik maintainers <maintainers@velmarik.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(VELMARIK_PACKAGE_COMPONENTS library development tool)
if(TARGET velmarik_python)
    list(APPEND VELMARIK_PACKAGE_COMPONENTS python)
endif()
set(CPACK_COMPONENTS_ALL ${VELMARIK_PACKAGE_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# gzip rather than xz: a third of the time to make (the debug information is large), for
# packages of a megabyte.
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/finish_packages.cmake)
set(CPACK_DEBIAN_PACKAGE_SOURCE velmarik)
set(strDebianVersion ${PROJECT_VERSION})

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libvelmarik${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
    "control for USB HID telephone adapters - shared library
The C++ library behind the velmarik tool: up to eight USB HID telephone
adapters on one control, with their events, calls and recordings.")
# The shlibs file (and the ldconfig trigger with it) that dpkg-shlibdeps reads for programs
# linked against the library.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvelmarik-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libvelmarik${PROJECT_VERSION_MAJOR} (= ${strDebianVersion})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "control for USB HID telephone adapters - development files
The header of the Velmarik C++ library, its pkg-config file and its CMake
package (find_package(velmarik CONFIG), the target velmarik::velmarik).")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME velmarik)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "control for USB HID telephone adapters - tool and services
The velmarik tool lists and monitors up to eight USB HID telephone adapters,
runs scripts of calls and single calls, and has a demo on simulated adapters.
velmarik serve offers them to web pages on this machine (a WebSocket bridge
and a phone console); velmarik mqtt puts their lines on an MQTT broker and
takes calls from it. With the udev rule for the adapters' hidraw nodes,
systemd units for both services, a man page and bash and zsh completion.")
# The library comes from its own package, of the same version: dpkg-shlibdeps, run in each
# package's tree, finds it in the library's tree beside (and, that tree being no installed
# package, names the dependency on it here).
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libvelmarik${PROJECT_VERSION_MAJOR} (= ${strDebianVersion})")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ../library${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
    ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)

# The module is linked self-contained (the control's static library in it), so it depends on
# the system's libraries alone, which dpkg-shlibdeps finds, and on the python3 it was built for.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-velmarik)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
if(TARGET velmarik_python)
    string(REGEX MATCH "^[0-9]+\\.[0-9]+" strPythonVersion "${VELMARIK_PYTHON_VERSION}")
    string(REGEX REPLACE "\\.([0-9]+)$" "" strPythonMajor "${strPythonVersion}")
    string(REGEX REPLACE "^[0-9]+\\." "" strPythonMinor "${strPythonVersion}")
    math(EXPR nPythonNext "${strPythonMinor} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "python3 (>= ${strPythonVersion}~), python3 (<< ${strPythonMajor}.${nPythonNext})")
endif()
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "control for USB HID telephone adapters - Python module
import velmarik: up to eight USB HID telephone adapters from Python, with
the control's methods, events to callbacks and to asyncio, simulated
adapters for development, and type stubs.")

# The changelog in Debian's own form, compressed without a time stamp so that the same sources
# make the same bytes.
set(strPackagingDir ${PROJECT_BINARY_DIR}/packaging)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${strPackagingDir}/changelog @ONLY)
add_custom_command(OUTPUT ${strPackagingDir}/changelog.gz
    COMMAND gzip -9nc changelog > changelog.gz
    DEPENDS ${strPackagingDir}/changelog
    WORKING_DIRECTORY ${strPackagingDir}
    COMMENT "changelog.gz")
add_custom_target(velmarik_changelog ALL DEPENDS ${strPackagingDir}/changelog.gz)
# In the packages only: a plain cmake --install into a prefix gets no folder per package.
foreach(strComponent ${VELMARIK_PACKAGE_COMPONENTS})
    string(TOUPPER ${strComponent} strUpper)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${strPackagingDir}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${strUpper}_PACKAGE_NAME}
            COMPONENT ${strComponent} EXCLUDE_FROM_ALL)
endforeach()
include(CPack)
