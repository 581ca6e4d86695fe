// SPDX-License-Identifier: MIT
// Any bytes give the vendor's Java runtime index or manifest, or a DecodeError; a manifest's tree check always
// answers.
#include "foundation/Json.h"
#include "installation/RuntimeIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const auto index = hm::RuntimeIndex::decode(bytes);
        (void)index.find("linux", "java-runtime-gamma");
    } catch (const hm::DecodeError&) {
    }
    try {
        const auto manifest = hm::RuntimeManifest::decode(bytes);
        (void)manifest.treeProblem();
    } catch (const hm::DecodeError&) {
    }
    return 0;
}
