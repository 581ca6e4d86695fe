// SPDX-License-Identifier: MIT
// Any bytes give a Java runtime descriptor or a DecodeError.
#include "foundation/Json.h"
#include "installation/JavaRuntime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const auto info = hm::JavaVersionInfo::decode(bytes);
        (void)hm::javaVersionInfoURL(QUrl("https://service.invalid/api"), info.version);
    } catch (const hm::DecodeError&) {
    }
    return 0;
}
