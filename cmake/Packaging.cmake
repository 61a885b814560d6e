# Install layout and the Debian package.
#
# `cmake --install <build> --prefix DIR` lays out the application folder in DIR, as the
# client expects one: the executable, the web-process module in webext/, the icon, and a
# launcher (quenda.desktop) pointing into DIR. `cpack -G DEB` puts that folder at
# /opt/quenda and adds, under the application id, a menu entry, the icon and the AppStream
# metadata in the system's folders, with the copyright file and changelog Debian asks for.
include(${CMAKE_CURRENT_LIST_DIR}/RenderLauncher.cmake)

# One id names the menu entry, the icon and the metadata, so software centres can match
# them. It must never change: it is how they know the application across upgrades.
set(QUENDA_APP_ID com.corvella.quenda)
set(QUENDA_HOMEPAGE "https://www.corvella.com" CACHE STRING
    "The client's home page, for the package and its software-centre entry")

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

set(menu_dir ${CMAKE_BINARY_DIR}/menu)
quenda_render_launcher(${QUENDA_LAUNCHER_TEMPLATE} ${menu_dir}/${QUENDA_APP_ID}.desktop
                       ${QUENDA_PACKAGE_DIR} ${QUENDA_APP_ID})
install(FILES ${menu_dir}/${QUENDA_APP_ID}.desktop
        DESTINATION /usr/share/applications COMPONENT menu EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/resources/quenda.png
        DESTINATION /usr/share/icons/hicolor/256x256/apps RENAME ${QUENDA_APP_ID}.png
        COMPONENT menu EXCLUDE_FROM_ALL)
install(FILES ${menu_dir}/${QUENDA_APP_ID}.metainfo.xml
        DESTINATION /usr/share/metainfo COMPONENT menu EXCLUDE_FROM_ALL)

# The changelog's newest entry is the version being packaged: a release that forgets it
# fails here rather than shipping a changelog that contradicts the package. The software
# centre's release date comes from the same entry.
set(changelog ${CMAKE_SOURCE_DIR}/resources/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} changelog_lines)
list(GET changelog_lines 0 changelog_top)
if(NOT changelog_top MATCHES "^quenda \\(([^)]+)\\) " OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "resources/debian/changelog starts with \"${changelog_top}\", "
                      "not with an entry for version ${PROJECT_VERSION}")
endif()
list(FILTER changelog_lines INCLUDE REGEX "^ -- .*>  ")
list(GET changelog_lines 0 changelog_trailer)
string(REGEX REPLACE "^ -- .*>  " "" changelog_date "${changelog_trailer}")
execute_process(COMMAND date -u -d "${changelog_date}" +%F
                OUTPUT_VARIABLE QUENDA_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_SOURCE_DIR}/resources/quenda.metainfo.xml.in
               ${menu_dir}/${QUENDA_APP_ID}.metainfo.xml @ONLY)
# Compressed without a name or time stamp, so the same sources give the same package.
find_program(QUENDA_GZIP gzip REQUIRED)
execute_process(COMMAND ${QUENDA_GZIP} -9nc INPUT_FILE ${changelog}
                OUTPUT_FILE ${menu_dir}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_SOURCE_DIR}/resources/debian/copyright ${menu_dir}/changelog.gz
        DESTINATION /usr/share/doc/quenda COMPONENT menu EXCLUDE_FROM_ALL)

# ---- the Debian package ------------------------------------------------------------------

set(CPACK_PACKAGE_NAME quenda)
set(CPACK_PACKAGE_VENDOR "Corvella")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for the Corvella office-template service")
# Lines of the extended description stay within 80 columns, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION [[
Corvella模版 shows the Corvella gallery of office templates in a window of
its own. It downloads the templates you pick, up to five at a time, into a
folder of your choice, opens them in your office application, and lists,
measures and cleans up that folder.]])
set(CPACK_PACKAGE_CONTACT "Corvella <support@corvella.invalid>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QUENDA_HOMEPAGE})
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
# Stripped; the build folder's own binaries keep the debug information (same build id).
# CPack's split-off debug package is not used: its md5sums name staging paths.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/resources/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
