# SPDX-License-Identifier: MIT
# Precompiled headers: Qt, QCoro, nlohmann::json and the standard headers that nearly every file of ours includes
# cost most of each file's compile time; each target compiles them once. The fuzz build leaves them out, since it
# compiles the decoders with other sanitizer flags than the rest of their targets.
if(HEARTHMARK_FUZZ)
    set(pch_default OFF)
else()
    set(pch_default ON)
endif()
option(HEARTHMARK_PCH "Precompile the headers that every target's files share" ${pch_default})

set(HEARTHMARK_PCH_HEADERS
    <QByteArray> <QObject> <QString> <QUrl> <QFuture> <qcoro/qcorotask.h> <qcoro/qcorofuture.h> <nlohmann/json.hpp>
    <algorithm> <chrono> <filesystem> <functional> <map> <memory> <optional> <string> <vector>)

# hearthmark_precompile(TARGET [HEADER...]): the shared headers and the target's own extra ones.
function(hearthmark_precompile target)
    if(HEARTHMARK_PCH)
        target_precompile_headers(${target} PRIVATE ${HEARTHMARK_PCH_HEADERS} ${ARGN})
    endif()
endfunction()
