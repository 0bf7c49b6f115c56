# What an installation carries beside the desktop program: the batch driver as lumetra-batch, manual
# pages, icons, the Debian copyright and changelog; and the Debian package made from it all
# (`cpack -G DEB` in the build folder).
include(GNUInstallDirs)

set(LUMETRA_APP_DIR lib/lumetra)
set(LUMETRA_PKG_DIR ${PROJECT_BINARY_DIR}/packaging)
set(LUMETRA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/lumetra)
file(MAKE_DIRECTORY ${LUMETRA_PKG_DIR}/link ${LUMETRA_PKG_DIR}/man ${LUMETRA_PKG_DIR}/doc)
find_program(LUMETRA_GZIP gzip REQUIRED)
set(LUMETRA_GENERATED)

# Compressed as Debian asks: best compression, no name or time stamp, so a rebuild gives the same bytes.
function(lumetra_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND ${LUMETRA_GZIP} -9nc ${source} > ${output}
        DEPENDS ${source}
        VERBATIM)
endfunction()

if(TARGET lumetra_batch AND NOT WIN32)
    # The driver keeps the desktop program's private folder; bin/ gets it under its command name.
    install(TARGETS lumetra_batch RUNTIME DESTINATION ${LUMETRA_APP_DIR})
    file(RELATIVE_PATH LUMETRA_BATCH_LINK /${CMAKE_INSTALL_BINDIR} /${LUMETRA_APP_DIR}/lumetra_batch)
    file(CREATE_LINK ${LUMETRA_BATCH_LINK} ${LUMETRA_PKG_DIR}/link/lumetra-batch SYMBOLIC)
    install(FILES ${LUMETRA_PKG_DIR}/link/lumetra-batch DESTINATION ${CMAKE_INSTALL_BINDIR})

    # Its manual page is made from its own --help, so it never lags behind the options.
    find_program(LUMETRA_HELP2MAN help2man)
    if(LUMETRA_HELP2MAN)
        set(page ${LUMETRA_PKG_DIR}/man/lumetra-batch.1)
        add_custom_command(OUTPUT ${page}
            COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/man/make_batch_page.sh $<TARGET_FILE:lumetra_batch>
                    ${PROJECT_SOURCE_DIR}/packaging/man/lumetra-batch.h2m ${PROJECT_VERSION} ${page}
            DEPENDS lumetra_batch ${PROJECT_SOURCE_DIR}/packaging/man/lumetra-batch.h2m
                    ${PROJECT_SOURCE_DIR}/packaging/man/make_batch_page.sh
            VERBATIM)
        lumetra_gzip(${page} ${page}.gz)
        list(APPEND LUMETRA_GENERATED ${page}.gz)
        install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    else()
        message(WARNING "help2man not found: lumetra-batch gets no manual page")
    endif()

    install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/lumetra-batch
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()

if(TARGET center_sun_gui AND NOT WIN32)
    lumetra_gzip(${PROJECT_SOURCE_DIR}/packaging/man/lumetra.1 ${LUMETRA_PKG_DIR}/man/lumetra.1.gz)
    list(APPEND LUMETRA_GENERATED ${LUMETRA_PKG_DIR}/man/lumetra.1.gz)
    install(FILES ${LUMETRA_PKG_DIR}/man/lumetra.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

    foreach(size 16 32 48 64 128 256)
        install(FILES ${PROJECT_SOURCE_DIR}/resources/linux/icons/lumetra-${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME lumetra.png)
    endforeach()
    install(FILES ${PROJECT_SOURCE_DIR}/resources/linux/lumetra.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

    lumetra_gzip(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${LUMETRA_PKG_DIR}/doc/changelog.Debian.gz)
    list(APPEND LUMETRA_GENERATED ${LUMETRA_PKG_DIR}/doc/changelog.Debian.gz)
    install(FILES ${LUMETRA_PKG_DIR}/doc/changelog.Debian.gz ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
            DESTINATION ${LUMETRA_DOC_DIR})

    add_custom_target(lumetra_install_files ALL DEPENDS ${LUMETRA_GENERATED})

    set(CPACK_PACKAGE_NAME lumetra)
    set(CPACK_PACKAGE_VENDOR "Lumetra-Team")
    set(CPACK_PACKAGE_CONTACT "Lumetra-Team <lumetra@example.org>")
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "zentriert Sonne, Mond und Planeten in Bildserien")
    # Lines kept under 80 characters: the package tools show them as they are.
    string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
        "Lumetra richtet Serien von Aufnahmen eines hellen, runden Himmelskoerpers"
        "aus: Sonne, Mond oder Planet, auch als schmale Sichel bei einer Finsternis."
        "Es findet in jedem Bild Mittelpunkt und Radius der Scheibe, verwirft"
        "unplausible Erkennungen (Wolken, Aeste, Horizont) und schreibt verschobene"
        "Kopien, in denen der Koerper still steht, bereit fuer einen Zeitraffer."
        "EXIF-Daten und Farbprofil bleiben erhalten."
        ""
        "Das Paket enthaelt das Programm mit Oberflaeche (lumetra) und den Befehl"
        "lumetra-batch fuer Laeufe ohne Oberflaeche.")
    set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    # A Debian revision, as packaging/debian/changelog has it; it makes the changelog changelog.Debian.gz.
    set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Lumetra-Team <lumetra@example.org>")
    set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    include(CPack)
endif()
