# Installs the watch service's systemd units, each naming the program where the
# install step puts it. Run by the install step, when the prefix is final
# (cmake --install --prefix may change it after configuring), with
#   QUILLMARK_UNIT_SOURCES  folder of the *.service.in files
#   QUILLMARK_BINDIR, QUILLMARK_DATADIR  GNUInstallDirs' folders
#   QUILLMARK_PKG_CONFIG  pkg-config, or empty
#
# The user unit goes where systemd's user manager looks for it:
# - a prefix whose data folder is the user's own ($XDG_DATA_HOME, by default
#   ~/.local/share, as for --prefix ~/.local): <datadir>/systemd/user, which
#   systemd searches as $XDG_DATA_HOME/systemd/user;
# - otherwise systemd's own answer for this prefix:
#   pkg-config --define-variable=prefix=<prefix> --variable=systemduserunitdir systemd
#   (/usr gives /usr/lib/systemd/user, /usr/local gives /usr/local/lib/systemd/user);
# - without pkg-config or systemd.pc: lib/systemd/user. Not GNUInstallDirs'
#   libdir, which under /usr may be a multiarch folder systemd never searches.
# The system unit goes to lib/systemd/system under the prefix.

function(quillmark_absolute out path)
    cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
               OUTPUT_VARIABLE absolute)
    string(REGEX REPLACE "(.)/$" "\\1" absolute "${absolute}")
    set(${out} "${absolute}" PARENT_SCOPE)
endfunction()

function(quillmark_user_data_home out)
    set(home "$ENV{XDG_DATA_HOME}")
    if(home STREQUAL "" AND NOT "$ENV{HOME}" STREQUAL "")
        set(home "$ENV{HOME}/.local/share")
    endif()
    if(NOT home STREQUAL "")
        cmake_path(NORMAL_PATH home)
        string(REGEX REPLACE "(.)/$" "\\1" home "${home}")
    endif()
    set(${out} "${home}" PARENT_SCOPE)
endfunction()

function(quillmark_user_unit_dir out)
    quillmark_absolute(datadir "${QUILLMARK_DATADIR}")
    quillmark_user_data_home(data_home)
    if(NOT data_home STREQUAL "" AND datadir STREQUAL data_home)
        set(${out} "${datadir}/systemd/user" PARENT_SCOPE)
        return()
    endif()
    if(QUILLMARK_PKG_CONFIG)
        execute_process(COMMAND "${QUILLMARK_PKG_CONFIG}"
                                "--define-variable=prefix=${CMAKE_INSTALL_PREFIX}"
                                --variable=systemduserunitdir systemd
                        OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE result ERROR_QUIET)
        if(result EQUAL 0 AND IS_ABSOLUTE "${dir}")
            set(${out} "${dir}" PARENT_SCOPE)
            return()
        endif()
    endif()
    quillmark_absolute(dir "lib/systemd/user")
    set(${out} "${dir}" PARENT_SCOPE)
endfunction()

function(quillmark_install_unit template dir)
    quillmark_absolute(QUILLMARK_INSTALLED_PROGRAM "${QUILLMARK_BINDIR}/quillmark")
    get_filename_component(name "${template}" NAME)
    string(REGEX REPLACE "\\.in$" "" name "${name}")
    set(installed "$ENV{DESTDIR}${dir}/${name}")
    message(STATUS "Installing: ${installed}")
    configure_file("${QUILLMARK_UNIT_SOURCES}/${template}" "${installed}" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed}")
    set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

quillmark_user_unit_dir(user_dir)
quillmark_install_unit(quillmark-watch.service.in "${user_dir}")
quillmark_absolute(system_dir "lib/systemd/system")
quillmark_install_unit(quillmark-watch@.service.in "${system_dir}")
