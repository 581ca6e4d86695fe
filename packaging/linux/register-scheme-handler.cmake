# SPDX-License-Identifier: MIT
# Run by `cmake --install`: makes the installed desktop entry the handler of hearthmark: URLs. Skipped for staged
# installs (DESTDIR), where the package's own scripts do this on the target machine.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
    return()
endif()
find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
if(UPDATE_DESKTOP_DATABASE)
    execute_process(COMMAND "${UPDATE_DESKTOP_DATABASE}" "${HEARTHMARK_APPLICATIONS_DIR}")
endif()
find_program(XDG_MIME xdg-mime)
if(XDG_MIME)
    execute_process(COMMAND "${XDG_MIME}" default hearthmark.desktop x-scheme-handler/hearthmark)
    message(STATUS "Registered hearthmark.desktop as the handler of hearthmark: URLs")
else()
    message(STATUS "xdg-mime not found: hearthmark.desktop declares x-scheme-handler/hearthmark, but was not made "
                   "the default handler")
endif()
