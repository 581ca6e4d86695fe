# SPDX-License-Identifier: MIT
# Renders the bundle's Info.plist from packaging/macos/Info.plist. Used by the build on Apple platforms and, in
# script mode, by the test that checks the result elsewhere:
#   cmake -DTEMPLATE=... -DOUTPUT=... -DPROJECT_VERSION=... -DHEARTHMARK_BUNDLE_ID=... \
#         -DHEARTHMARK_MACOS_MINIMUM_VERSION=... -DHEARTHMARK_SPARKLE_FEED_URL=... -DHEARTHMARK_SPARKLE_PUBLIC_KEY=... \
#         -P InfoPlist.cmake
cmake_minimum_required(VERSION 3.25)

function(hearthmark_xml_escaped text out)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(hearthmark_render_info_plist template output)
    set(HEARTHMARK_BUNDLE_EXECUTABLE hearthmark)
    # Sparkle's keys only when the build names a feed: an empty SUFeedURL makes Sparkle report an error at start.
    set(HEARTHMARK_UPDATE_FEED_KEYS "")
    foreach(pair "SUFeedURL=HEARTHMARK_SPARKLE_FEED_URL" "SUPublicEDKey=HEARTHMARK_SPARKLE_PUBLIC_KEY")
        string(REPLACE "=" ";" pair "${pair}")
        list(GET pair 0 key)
        list(GET pair 1 variable)
        if(NOT "${${variable}}" STREQUAL "")
            hearthmark_xml_escaped("${${variable}}" value)
            string(APPEND HEARTHMARK_UPDATE_FEED_KEYS "    <key>${key}</key>\n    <string>${value}</string>\n")
        endif()
    endforeach()
    configure_file("${template}" "${output}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    hearthmark_render_info_plist("${TEMPLATE}" "${OUTPUT}")
endif()
