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
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libreoffice-writer, libreoffice-calc")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
 Quillmark turns .doc, .docx, .rtf and .txt documents (and dBASE and Lotus
 tables) into HTML pages by driving LibreOffice. It offers a window with a
 batch list, folder watches that convert every new document, and a command
 line for scripts whose exit code counts the errors.")

# What Debian asks of every package beside its files: the copyright and a
# compressed change log, and the manual page compressed.
set(quillmark_docs ${CMAKE_BINARY_DIR}/package-docs)
file(MAKE_DIRECTORY ${quillmark_docs})
add_custom_command(
    OUTPUT ${quillmark_docs}/changelog.Debian.gz ${quillmark_docs}/quillmark.1.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
            > ${quillmark_docs}/changelog.Debian.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/quillmark.1 > ${quillmark_docs}/quillmark.1.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${PROJECT_SOURCE_DIR}/packaging/quillmark.1
    VERBATIM)
add_custom_target(quillmark_package_docs ALL
                  DEPENDS ${quillmark_docs}/changelog.Debian.gz ${quillmark_docs}/quillmark.1.gz)
install(FILES packaging/debian/copyright ${quillmark_docs}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT package)

include(CPack)
