// SPDX-License-Identifier: MIT
// Any bytes give an appcast or the reason they are none, and the versions it lists are ordered consistently.
#include "platform/AppcastUpdater.h"

#include <cstdlib>

namespace {

int sign(int value) {
    return (value > 0) - (value < 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const hm::Appcast appcast = hm::parseAppcast(bytes);
    if (!appcast.error.isEmpty() && !appcast.items.empty())
        std::abort();
    // The order of versions is a total preorder: reflexive, antisymmetric in sign, and the same from either side.
    const QString running = QString::fromUtf8(bytes.left(32));
    for (const hm::AppcastItem& item : appcast.items) {
        const QString version = item.version.isEmpty() ? item.shortVersion : item.version;
        if (hm::compareVersions(version, version) != 0)
            std::abort();
        if (sign(hm::compareVersions(version, running)) != -sign(hm::compareVersions(running, version)))
            std::abort();
        (void)item.shownVersion();
    }
    return 0;
}
