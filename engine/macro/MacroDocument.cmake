# quillmark_macro_document(OUTPUT <file> LIBRARY <lib> MODULE <mod> SOURCE <bas>)
#
# Builds an ODF text document that carries one Basic module: the module <mod> of the library
# <lib>, taken from the Basic source <bas>. The document is rebuilt when the source changes.
# The caller adds a target that depends on <file>.

set(QUILLMARK_MACRO_PACKAGER ${CMAKE_CURRENT_LIST_DIR}/PackMacroDocument.cmake)

function(quillmark_macro_document)
    cmake_parse_arguments(M "" "OUTPUT;LIBRARY;MODULE;SOURCE" "" ${ARGN})
    foreach(required OUTPUT LIBRARY MODULE SOURCE)
        if(NOT M_${required})
            message(FATAL_ERROR "quillmark_macro_document: ${required} is missing")
        endif()
    endforeach()
    get_filename_component(source ${M_SOURCE} ABSOLUTE)
    get_filename_component(name ${M_OUTPUT} NAME)
    set(staging ${CMAKE_CURRENT_BINARY_DIR}/${name}.package)
    add_custom_command(
        OUTPUT ${M_OUTPUT}
        COMMAND ${CMAKE_COMMAND} -DOUTPUT=${M_OUTPUT} -DLIBRARY=${M_LIBRARY}
                -DMODULE=${M_MODULE} -DSOURCE=${source} -DSTAGING=${staging}
                -P ${QUILLMARK_MACRO_PACKAGER}
        DEPENDS ${source} ${QUILLMARK_MACRO_PACKAGER}
        COMMENT "Building macro document ${name}"
        VERBATIM)
endfunction()
