# The Debian package, made by CPack from what the install step puts in place
# (scripts/package runs it). Depends come from the linked libraries
# (dpkg-shlibdeps) plus the office the program drives.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmark)
set(CPACK_PACKAGE_VENDOR "Quillmark developers")
set(CPACK_PACKAGE_CONTACT "Quillmark developers <support@quillmark.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch converter of word-processing documents to HTML pages")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# sensible-utils: links open with sensible-browser when it is there.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libreoffice-writer, libreoffice-calc, sensible-utils")
# The long description; CPack puts the summary above it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quillmark turns .doc, .docx, .rtf and .txt documents (and dBASE and Lotus
 tables) into HTML pages by driving LibreOffice. It offers a window with a
 batch list, folder watches that convert every new document, and a command
 line for scripts whose exit code counts the errors.")

# The runpath names the office's program folder, where the UNO runtime's
# private libraries live: lintian is told that this is meant.
install(FILES packaging/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME quillmark COMPONENT package EXCLUDE_FROM_ALL)
# One package of the ordinary files and this one.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified package)

include(CPack)
