# cmake -DOUTPUT=<file> -DLIBRARY=<lib> -DMODULE=<mod> -DSOURCE=<bas> -DSTAGING=<folder>
#       -P PackMacroDocument.cmake
#
# Packs an ODF text document whose Basic library <lib> holds the module <mod> with the code of
# <bas>. The office runs document macros only from a package that declares its manifest
# version, has <office:scripts/> in content.xml and a Standard library beside the others, so
# all three are always written.

foreach(required OUTPUT LIBRARY MODULE SOURCE STAGING)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "PackMacroDocument: -D${required}=... is missing")
    endif()
endforeach()
if(LIBRARY STREQUAL "Standard")
    message(FATAL_ERROR "PackMacroDocument: the library must not be Standard")
endif()
find_program(ZIP zip REQUIRED)

set(xml_head "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")
set(doctype "PUBLIC \"-//OpenOffice.org//DTD OfficeDocument 1.0//EN\"")
set(library_ns "xmlns:library=\"http://openoffice.org/2000/library\"")
set(script_ns "xmlns:script=\"http://openoffice.org/2000/script\"")
set(odf_version "1.3")

function(xml_escape text out)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    string(REPLACE "\"" "&quot;" text "${text}")
    string(REPLACE "'" "&apos;" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(write_library_index folder library module)
    file(WRITE ${folder}/script-lb.xml
        "${xml_head}<!DOCTYPE library:library ${doctype} \"library.dtd\">\n"
        "<library:library ${library_ns} library:name=\"${library}\""
        " library:readonly=\"false\" library:passwordprotected=\"false\">\n"
        " <library:element library:name=\"${module}\"/>\n"
        "</library:library>\n")
endfunction()

function(write_module folder module code)
    xml_escape("${code}" code)
    file(WRITE ${folder}/${module}.xml
        "${xml_head}<!DOCTYPE script:module ${doctype} \"module.dtd\">\n"
        "<script:module ${script_ns} script:name=\"${module}\" script:language=\"StarBasic\""
        " script:moduleType=\"normal\">${code}</script:module>\n")
endfunction()

file(READ ${SOURCE} code)
string(REPLACE "\r\n" "\n" code "${code}")

file(REMOVE_RECURSE ${STAGING})
file(MAKE_DIRECTORY ${STAGING}/META-INF ${STAGING}/Basic/Standard ${STAGING}/Basic/${LIBRARY})

file(WRITE ${STAGING}/mimetype "application/vnd.oasis.opendocument.text")

file(WRITE ${STAGING}/content.xml
    "${xml_head}<office:document-content"
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " office:version=\"${odf_version}\">\n"
    " <office:scripts/>\n"
    " <office:body><office:text><text:p/></office:text></office:body>\n"
    "</office:document-content>\n")

file(WRITE ${STAGING}/styles.xml
    "${xml_head}<office:document-styles"
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " office:version=\"${odf_version}\"/>\n")

file(WRITE ${STAGING}/meta.xml
    "${xml_head}<office:document-meta"
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
    " office:version=\"${odf_version}\">\n"
    " <office:meta><meta:generator>Quillmark</meta:generator></office:meta>\n"
    "</office:document-meta>\n")

file(WRITE ${STAGING}/Basic/script-lc.xml
    "${xml_head}<!DOCTYPE library:libraries ${doctype} \"libraries.dtd\">\n"
    "<library:libraries ${library_ns} xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n"
    " <library:library library:name=\"Standard\" library:link=\"false\"/>\n"
    " <library:library library:name=\"${LIBRARY}\" library:link=\"false\"/>\n"
    "</library:libraries>\n")
write_library_index(${STAGING}/Basic/Standard Standard Module1)
write_module(${STAGING}/Basic/Standard Module1 "")
write_library_index(${STAGING}/Basic/${LIBRARY} ${LIBRARY} ${MODULE})
write_module(${STAGING}/Basic/${LIBRARY} ${MODULE} "${code}")

set(entries "")
foreach(path content.xml styles.xml meta.xml Basic/script-lc.xml
        Basic/Standard/script-lb.xml Basic/Standard/Module1.xml
        Basic/${LIBRARY}/script-lb.xml Basic/${LIBRARY}/${MODULE}.xml)
    string(APPEND entries
        " <manifest:file-entry manifest:full-path=\"${path}\" manifest:media-type=\"text/xml\"/>\n")
endforeach()
file(WRITE ${STAGING}/META-INF/manifest.xml
    "${xml_head}<manifest:manifest"
    " xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\""
    " manifest:version=\"${odf_version}\">\n"
    " <manifest:file-entry manifest:full-path=\"/\" manifest:version=\"${odf_version}\""
    " manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>\n"
    " <manifest:file-entry manifest:full-path=\"Basic/\" manifest:media-type=\"\"/>\n"
    " <manifest:file-entry manifest:full-path=\"Basic/Standard/\" manifest:media-type=\"\"/>\n"
    " <manifest:file-entry manifest:full-path=\"Basic/${LIBRARY}/\""
    " manifest:media-type=\"\"/>\n"
    "${entries}"
    "</manifest:manifest>\n")

# The package format wants "mimetype" first and stored uncompressed.
set(package ${STAGING}.zip)
file(REMOVE ${package})
execute_process(COMMAND ${ZIP} -X -0 -q ${package} mimetype
    WORKING_DIRECTORY ${STAGING} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${ZIP} -X -D -r -q ${package} . -x mimetype
    WORKING_DIRECTORY ${STAGING} COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(output_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})
file(RENAME ${package} ${OUTPUT})
file(REMOVE_RECURSE ${STAGING})
