# Installation (cmake --install) and the Debian package (cpack -G DEB).
#
#   bin/relvaro, bin/relvaro-ied, bin/relvaro-cli
#   share/applications/relvaro.desktop
#   share/icons/hicolor/{256x256,scalable}/apps/relvaro.{png,svg}
#   share/doc/relvaro/copyright
include(GNUInstallDirs)

set(RELVARO_RES_DIR ${CMAKE_CURRENT_LIST_DIR}/../res)

if(TARGET relvaro)
  install(TARGETS relvaro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${RELVARO_RES_DIR}/relvaro.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  if(EXISTS ${RELVARO_RES_DIR}/relvaro.png)
    install(FILES ${RELVARO_RES_DIR}/relvaro.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
  endif()
  if(EXISTS ${RELVARO_RES_DIR}/relvaro.svg)
    install(FILES ${RELVARO_RES_DIR}/relvaro.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  endif()
endif()
if(TARGET relvaro-ied)
  install(TARGETS relvaro-ied RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET relvaro-cli)
  install(TARGETS relvaro-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/relvaro RENAME copyright)

# --- the .deb -------------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME relvaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Relvaro developers")
set(CPACK_PACKAGE_CONTACT "The Relvaro developers <relvaro@relvaro.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop browser for IEC 61850 servers (substation IEDs)")
set(CPACK_PACKAGE_DESCRIPTION
    "Relvaro connects to an IEC 61850 server over MMS, walks its data model\n"
    "(logical devices, logical nodes, data objects, attributes with their\n"
    "functional constraints), reads attribute values live and writes new ones.\n"
    "Chinese and English.\n"
    ".\n"
    "The package also carries relvaro-ied, a demo IED on the loopback address\n"
    "for trying the browser without hardware, and relvaro-cli, every client\n"
    "service at the command line.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_LIST_DIR}/../LICENSE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # relvaro_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(DEFINED VENDOR_WEB_ADDRESS)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${VENDOR_WEB_ADDRESS}")
endif()
# The shared libraries the programs link (Qt Widgets, GUI with its X11 platform plugin, Core,
# the C++ runtime) come from dpkg-shlibdeps; the window's Chinese texts need a CJK font.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk")

include(CPack)
