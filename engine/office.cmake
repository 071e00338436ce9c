# UNO glue for the LibreOffice adapter: C++ headers of the UNO types the
# adapter uses, generated at build time from the office's type libraries, and
# the UNO runtime libraries of the SDK. Only the build uses this office: the
# program finds the office it starts when it runs (officelocator.h).

set(QUILLMARK_OFFICE_ROOT /usr/lib/libreoffice CACHE PATH "LibreOffice installation folder")
set(office_program ${QUILLMARK_OFFICE_ROOT}/program)
set(office_sdk ${QUILLMARK_OFFICE_ROOT}/sdk)

# The types the adapter names; cppumaker adds the types they depend on.
set(office_uno_types
    com.sun.star.uno.XComponentContext
    com.sun.star.uno.DeploymentException
    com.sun.star.lang.XMultiServiceFactory
    com.sun.star.lang.XComponent
    com.sun.star.bridge.UnoUrlResolver
    com.sun.star.connection.NoConnectException
    com.sun.star.beans.PropertyValue
    com.sun.star.configuration.theDefaultProvider
    com.sun.star.container.XNameAccess
    com.sun.star.container.XNameReplace
    com.sun.star.util.XChangesBatch
    com.sun.star.container.XEnumerationAccess
    com.sun.star.frame.Desktop
    com.sun.star.frame.XDesktop2
    com.sun.star.frame.XModel
    com.sun.star.frame.XLoadable
    com.sun.star.frame.XStorable
    com.sun.star.util.XCloseable
    com.sun.star.document.MacroExecMode
    com.sun.star.document.XEmbeddedScripts
    com.sun.star.document.XTypeDetection
    com.sun.star.script.XLibraryContainer
    com.sun.star.script.provider.XScriptProviderSupplier
    com.sun.star.script.provider.XScriptProvider
    com.sun.star.script.provider.XScript
    com.sun.star.ucb.UniversalContentBroker
)

set(office_generated ${CMAKE_CURRENT_BINARY_DIR}/uno-headers)
set(office_stamp ${office_generated}/generated.stamp)
set(office_type_args)
foreach(type IN LISTS office_uno_types)
    list(APPEND office_type_args -T${type})
endforeach()

add_custom_command(
    OUTPUT ${office_stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${office_generated}
    COMMAND ${office_sdk}/bin/cppumaker -O${office_generated} ${office_type_args}
            ${office_program}/types.rdb ${office_program}/types/offapi.rdb
    COMMAND ${CMAKE_COMMAND} -E touch ${office_stamp}
    DEPENDS ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Generating UNO headers"
    VERBATIM)
add_custom_target(quillmark_uno_headers DEPENDS ${office_stamp})
add_dependencies(quillmark_engine quillmark_uno_headers)

target_include_directories(quillmark_engine SYSTEM PRIVATE ${office_generated} ${office_sdk}/include)
target_compile_definitions(quillmark_engine PRIVATE LINUX UNX CPPU_ENV=gcc3)
target_link_directories(quillmark_engine PUBLIC ${office_sdk}/lib)
target_link_libraries(quillmark_engine PUBLIC uno_cppu uno_cppuhelpergcc3 uno_sal uno_salhelpergcc3)
# Executables that link the engine find the UNO runtime in the office's own
# folder. Debian links a few of its libraries into the system's library folder
# too, but not the office's private ones they need (libunoidllo, libreglo).
target_link_options(quillmark_engine INTERFACE "LINKER:-rpath,${office_program}")
