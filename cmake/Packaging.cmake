# Install layout and the Debian package.
#
# `cmake --install <build> --prefix DIR` lays out the application folder in DIR, as the
# client expects one: the executable, the web-process module in webext/, the icon, and a
# launcher (quenda.desktop) pointing into DIR. `cpack -G DEB` puts that folder at
# /opt/quenda and adds a menu entry and the icon in the system's folders.
include(${CMAKE_CURRENT_LIST_DIR}/RenderLauncher.cmake)

set(QUENDA_PACKAGE_DIR /opt/quenda)
set(QUENDA_LAUNCHER_TEMPLATE ${CMAKE_SOURCE_DIR}/resources/quenda.desktop.in)
# The folder is self-contained: by default it goes where the package puts it, not spread
# over /usr/local.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${QUENDA_PACKAGE_DIR} CACHE PATH "Where the application folder is installed" FORCE)
endif()

# ---- the application folder (component "app") -------------------------------------------

install(TARGETS quenda RUNTIME DESTINATION . COMPONENT app)
if(TARGET quenda_webext)
  install(TARGETS quenda_webext LIBRARY DESTINATION webext COMPONENT app)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/resources/quenda.png DESTINATION . COMPONENT app)
# The launcher names the folder it was installed to, known only when installing.
install(CODE "
  include(\"${CMAKE_CURRENT_LIST_DIR}/RenderLauncher.cmake\")
  get_filename_component(quenda_dir \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  quenda_render_launcher(\"${QUENDA_LAUNCHER_TEMPLATE}\" \"${CMAKE_BINARY_DIR}/launcher/quenda.desktop\"
                         \"\${quenda_dir}\" \"\${quenda_dir}/quenda.png\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}\" TYPE FILE
       FILES \"${CMAKE_BINARY_DIR}/launcher/quenda.desktop\")
" COMPONENT app)

# ---- desktop integration, for the package only (component "menu") ------------------------

quenda_render_launcher(${QUENDA_LAUNCHER_TEMPLATE} ${CMAKE_BINARY_DIR}/menu/quenda.desktop
                       ${QUENDA_PACKAGE_DIR} quenda)
install(FILES ${CMAKE_BINARY_DIR}/menu/quenda.desktop
        DESTINATION /usr/share/applications COMPONENT menu EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/resources/quenda.png
        DESTINATION /usr/share/icons/hicolor/256x256/apps COMPONENT menu EXCLUDE_FROM_ALL)

# ---- the Debian package ------------------------------------------------------------------

set(CPACK_PACKAGE_NAME quenda)
set(CPACK_PACKAGE_VENDOR "Corvella")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Corvella模版: desktop client for the Corvella office-template service")
set(CPACK_PACKAGE_DESCRIPTION
    "Shows the Corvella template gallery in its own window and downloads, opens and manages templates.")
set(CPACK_PACKAGE_CONTACT "Corvella <support@corvella.invalid>")
# The menu entry and icon go to absolute places: everything is staged under DESTDIR, with
# the application folder as the install prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${QUENDA_PACKAGE_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX ${QUENDA_PACKAGE_DIR})
# Both components, in one package.
set(CPACK_COMPONENTS_ALL app menu)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME quenda)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
