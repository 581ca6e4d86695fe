// SPDX-License-Identifier: MIT
#include "ExportVersion.h"

#include "AppState.h"
#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Log.h"
#include "installation/VersionPatch.h"
#include "metadata/VersionPackage.h"

#include <QPointer>
#include <QSaveFile>

namespace hm {

QCoro::Task<void> exportVersion(const QUrl& serviceBase, const VersionManifest::VersionMetadata& metadata,
                                std::filesystem::path destination) {
    const VersionManifest::VersionMetadata entry = metadata; // the caller's may not outlive the first suspension
    const QUrl base = serviceBase;
    const std::optional<VersionPatch> patch = co_await fetchVersionPatch(base, entry.id);
    const VersionPackage package = co_await fetchPackage(entry, patch);
    QByteArray bytes = VersionPackage::encode(package);
    auto writing = onPool([destination = std::move(destination), bytes = std::move(bytes)] {
        QSaveFile file(QString::fromStdString(destination.string()));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw CError::filesystemError("Could not write " + destination.string() + ": " +
                                          file.errorString().toStdString());
    });
    co_await writing;
    logLine("Saved json...");
}

QCoro::Task<void> exportModifiedVersion(AppState& state, VersionManifest::VersionMetadata metadata,
                                        std::filesystem::path destination) {
    QPointer<AppState> self(&state);
    // A message left from an earlier failure must not appear under this export's title.
    state.presentAlert(QStringLiteral("Preparing JSON..."), std::nullopt);
    const QUrl serviceBase = state.service().launcherServiceBaseURL;
    try {
        co_await exportVersion(serviceBase, metadata, std::move(destination));
        if (self)
            self->presentAlert(QStringLiteral("Saved JSON"), std::nullopt);
    } catch (const std::exception& e) {
        if (self)
            self->presentAlert(QStringLiteral("Failed to save JSON"), QString::fromStdString(genericDescription(e)));
    }
}

} // namespace hm
