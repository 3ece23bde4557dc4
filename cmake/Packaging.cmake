# Installation of what no subfolder installs (the desktop entry and the icons) and the
# Debian package. The programs are installed by their
# own folders: vordane (app/), vordane-cli (cli/). The schema, the reference lists and
# both templates are compiled into the programs, which read no installed data.
#
#   cmake --build build && cmake --install build --prefix /usr/local
#   cmake --build build && cpack --config build/CPackConfig.cmake -B build/package
#                                                  -> build/package/vordane_<version>_<arch>.deb

# Installing and packaging take what the build made and never build themselves: a package
# is made after the build (and the package test runs beside other tests, whose programs
# must not be rebuilt under them). Build first: cmake --build build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(FILES ${PROJECT_SOURCE_DIR}/data/vordane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/vordane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 48 256)
    install(FILES ${PROJECT_SOURCE_DIR}/data/icons/vordane-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME vordane.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vordane)
set(CPACK_PACKAGE_VENDOR "Vordane")
set(CPACK_PACKAGE_CONTACT "Vordane <vordane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ввод данных реестра по земельному налогу бюджетных учреждений")
set(CPACK_PACKAGE_DESCRIPTION "Vordane keeps the register of the land plots on which a budget institution \
pays land tax: every field is checked as it is typed, the tax is derived from the share, the area, the specific \
cadastral value and the rate, and the register is exported as XML and as a spreadsheet report. The data live in \
one SQLCipher-encrypted file, Vordane.db, in the folder the program is started in, or in a PostgreSQL database \
that several operators share (VORDANE_DB_URL or Vordane.url).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are the Debian packages of the shared libraries the programs link
# (Qt 6, SQLCipher 4 from bookworm-backports, libzip, pugixml, OpenSSL, libpq), found by
# dpkg-shlibdeps (package dpkg-dev), and Qt's own Russian translation, which the window
# loads at start.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
include(CPack)
