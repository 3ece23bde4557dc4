# Installation of what no subfolder installs (the desktop entry, the icons, the manual
# pages, the copyright and the changelog) and the Debian package. The programs are
# installed by their own folders: vordane (app/), vordane-cli (cli/). The schema, the
# reference lists and both templates are compiled into the programs, which read no
# installed data.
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

# The manual pages of both programs, made from their one source (data/man/vordane.man);
# the date in them is the release's, from the changelog, so that a rebuild is identical.
find_program(VORDANE_GZIP gzip REQUIRED)
set(VORDANE_RELEASE_DATE 2026-12-25)
set(VORDANE_MAN_PAGES)
foreach(page vordane vordane-cli)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/data/man/vordane.man -DPAGE=${page}
                -DVERSION=${PROJECT_VERSION} -DDATE=${VORDANE_RELEASE_DATE} -DOUTPUT=${out}
                -DGZIP=${VORDANE_GZIP} -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
        DEPENDS ${PROJECT_SOURCE_DIR}/data/man/vordane.man ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
        COMMENT "Making the manual page ${page}(1)" VERBATIM)
    list(APPEND VORDANE_MAN_PAGES ${out})
endforeach()

# Who answers for the package: its Maintainer and the signature of its changelog.
set(VORDANE_MAINTAINER "Vordane developers <vordane@example.org>" CACHE STRING
    "The package's maintainer, \"Name <address>\"")
configure_file(${PROJECT_SOURCE_DIR}/data/package/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/package/changelog @ONLY)
set(VORDANE_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/package/changelog.gz)
add_custom_command(OUTPUT ${VORDANE_CHANGELOG}
    COMMAND ${VORDANE_GZIP} -9 -n -f -k ${CMAKE_CURRENT_BINARY_DIR}/package/changelog
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/package/changelog
    COMMENT "Compressing the package's changelog" VERBATIM)
add_custom_target(vordane_package_docs ALL DEPENDS ${VORDANE_MAN_PAGES} ${VORDANE_CHANGELOG})

install(FILES ${VORDANE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Debian's place for them is named after the package, not after the project.
install(FILES ${PROJECT_SOURCE_DIR}/data/package/copyright ${VORDANE_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vordane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vordane)
set(CPACK_PACKAGE_VENDOR "Vordane")
set(CPACK_PACKAGE_CONTACT "${VORDANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ввод данных реестра по земельному налогу бюджетных учреждений")
# The extended description as the lines of the control file, none longer than 80.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Vordane keeps the register of the land plots on which a budget institution"
    "pays land tax: every field is checked as it is typed, the tax is derived from"
    "the share, the area, the specific cadastral value and the rate, and the"
    "register is exported as XML and as a spreadsheet report. The data live in one"
    "SQLCipher-encrypted file, Vordane.db, in the folder the program is started"
    "in, or in a PostgreSQL database that several operators share.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are the Debian packages of the shared libraries the programs link
# (Qt 6, SQLCipher 4 from bookworm-backports, libzip, pugixml, OpenSSL, libpq), found by
# dpkg-shlibdeps (package dpkg-dev), and Qt's own Russian translation, which the window
# loads at start. The SQLCipher package declares any version from 2.1.1 enough, but the
# programs need the 4.6 format defaults and refuse an older library at start: the
# dependency says so through dpkg-shlibdeps's own override, a shlibs.local beside the
# files being packaged (cmake/ShlibsLocal.cmake).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
configure_file(${PROJECT_SOURCE_DIR}/cmake/ShlibsLocal.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/package/ShlibsLocal.cmake
               @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_BINARY_DIR}/package/ShlibsLocal.cmake)
include(CPack)
