// SPDX-License-Identifier: MIT
// The Java runtime a version runs on, as the launcher service describes it per Java major version.
#pragma once

#include <QByteArray>
#include <QUrl>

#include "foundation/DocumentStore.h"
#include "foundation/HttpClient.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <string>

namespace hm {

struct VersionPackage;

struct JavaVersionInfo {
    std::int64_t version = 0; // names the archive and the bundle on disk
    std::string url;
    std::uint64_t size = 0;
    std::string sha1;
    bool operator==(const JavaVersionInfo&) const = default;

    static JavaVersionInfo decode(const QByteArray& bytes);
};

// serviceBase + "/java/" + n + ".json".
QUrl javaVersionInfoURL(const QUrl& serviceBase, std::int64_t majorVersion);

// The descriptor for the document's Java major version (8 when it names none), kept in `store`.
QCoro::Task<JavaVersionInfo> fetchJavaVersionInfo(QUrl serviceBase, const VersionPackage& package,
                                                  CancelToken token = {}, DocumentStore store = {});

} // namespace hm
