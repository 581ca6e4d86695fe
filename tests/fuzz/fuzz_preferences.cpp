// SPDX-License-Identifier: MIT
// Any bytes as the stored preferences file give values the launcher can read: favourites decode or fall back, the
// memory setting is a number or falls back. The launcher's store on Linux is this INI file.
#include "metadata/VersionType.h"

#include "foundation/Json.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("hearthmark.conf"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    const QSettings settings(path, QSettings::IniFormat);
    const QVariant favorites = settings.value(QStringLiteral("favorite-versions"));
    if (favorites.isValid()) {
        try {
            // What the launcher stores back must read as the same list.
            const auto versions = hm::decodeVersionTypes(favorites.toString().toUtf8());
            if (hm::decodeVersionTypes(hm::encodeVersionTypes(versions)) != versions)
                std::abort();
        } catch (const hm::DecodeError&) {
        }
    }
    bool ok = false;
    (void)settings.value(QStringLiteral("selected-memory-allocation")).toInt(&ok);
    (void)settings.value(QStringLiteral("azure_refresh_token")).toString();
    (void)settings.allKeys();
    return 0;
}
