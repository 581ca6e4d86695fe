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

#include <cerrno>
#include <cstring>

namespace hm {

namespace {

// Why a file cannot be written at the destination, when the folders around it already tell.
std::optional<std::string> unwritableReason(const std::filesystem::path& destination) {
    std::error_code error;
    if (std::filesystem::is_directory(destination, error))
        return "it is a folder";
    const std::filesystem::path parent = destination.parent_path();
    if (parent.empty())
        return std::nullopt;
    const auto status = std::filesystem::status(parent, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return "the folder " + parent.string() + " does not exist";
    if (status.type() != std::filesystem::file_type::directory && status.type() != std::filesystem::file_type::none)
        return parent.string() + " is a file, not a folder";
    return std::nullopt;
}

void writeDocument(const std::filesystem::path& destination, const QByteArray& bytes) {
    std::optional<std::string> reason = unwritableReason(destination);
    if (!reason) {
        QSaveFile file(QString::fromStdString(destination.string()));
        errno = 0;
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
            return;
        // Qt's text for a failed write is "Unknown error"; the system's reason is the one to show.
        const int error = errno;
        reason = error != 0 ? std::strerror(error) : file.errorString().toStdString();
    }
    // The system's reasons in the words the launcher uses for them (a full disk, no permission).
    throw CError::filesystemError("Could not write " + destination.string() + ": " + *reason)
        .withCause(std::filesystem::is_directory(destination)
                       ? "Cannot save to " + destination.string() + ": a folder of that name exists."
                       : cause::file("write", destination.string(),
                                     PlatformError("write \"" + destination.string() + "\": " + *reason)));
}

} // namespace

QCoro::Task<void> exportVersion(const QUrl& serviceBase, const VersionManifest::VersionMetadata& metadata,
                                std::filesystem::path destination, DocumentStore store) {
    const VersionManifest::VersionMetadata entry = metadata; // the caller's may not outlive the first suspension
    const QUrl base = serviceBase;
    const std::optional<VersionPatch> patch = co_await fetchVersionPatch(base, entry.id, {}, store);
    // A document older than the launcher reads is refused in the launch's words, not as a decoding failure.
    const VersionPackage package = co_await fetchPackage(entry, patch, VersionGate::refuseUnsupported, {}, store);
    QByteArray bytes = VersionPackage::encode(package);
    auto writing =
        onPool([destination = std::move(destination), bytes = std::move(bytes)] { writeDocument(destination, bytes); });
    co_await writing;
    logLine("Saved json...");
}

QCoro::Task<void> exportModifiedVersion(AppState& state, VersionManifest::VersionMetadata metadata,
                                        std::filesystem::path destination) {
    QPointer<AppState> self(&state);
    // A message left from an earlier failure must not appear under this export's title.
    state.presentAlert(QStringLiteral("Preparing JSON..."), std::nullopt);
    const QUrl serviceBase = state.service().launcherServiceBaseURL;
    // The documents go where start-up prepared the launcher directory.
    const DocumentStore store(state.launcherDirectory());
    try {
        co_await exportVersion(serviceBase, metadata, destination, store);
        if (self)
            self->presentAlert(QStringLiteral("Saved JSON"),
                               "Saved to " + QString::fromStdString(destination.string()));
    } catch (...) {
        // What happened leads; the generic description goes to the log.
        const FailureText failure = describeFailure(std::current_exception());
        logLine("Failed to save JSON: " + failure.detail);
        if (self)
            self->presentAlert(QStringLiteral("Failed to save JSON"),
                               QString::fromStdString(failure.cause.empty() ? failure.headline
                                                                            : failure.headline + "\n" + failure.cause));
    }
}

} // namespace hm
