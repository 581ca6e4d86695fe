# SPDX-License-Identifier: MIT
# The layering rule has one source: the targets' own link lines. Each checked folder names the targets its files
# are built into; its files may include a src/ folder only when one of those targets links that folder's library,
# directly or through another library. This writes the table that tests/support/check-layering reads.
set(HEARTHMARK_LAYER_FOLDERS
    "src/foundation=hearthmark_foundation"
    "src/metadata=hearthmark_metadata"
    "src/installation=hearthmark_installation"
    "src/account=hearthmark_account"
    "src/platform=hearthmark_platform"
    "src/core=hearthmark_core"
    "src/ui=hearthmark_ui,hearthmark_uiplugin"
    "app=hearthmark,hearthmark-cli,hearthmark_cli_support"
    "tools/localservice=hearthmark_localservice_lib,hearthmark-localservice")

function(hearthmark_write_layering_table output)
    set(folders "")
    set(links "")
    foreach(entry IN LISTS HEARTHMARK_LAYER_FOLDERS)
        string(REPLACE "=" ";" parts "${entry}")
        list(GET parts 0 folder)
        list(GET parts 1 targets)
        string(APPEND folders "folder ${folder} ${targets}\n")
        string(REPLACE "," ";" targets "${targets}")
        foreach(target IN LISTS targets)
            string(APPEND links "links ${target} $<TARGET_PROPERTY:${target},LINK_LIBRARIES>\n")
        endforeach()
    endforeach()
    file(GENERATE OUTPUT "${output}" CONTENT "${folders}${links}")
endfunction()
