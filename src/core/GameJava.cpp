// SPDX-License-Identifier: MIT
#include "GameJava.h"

#include "core/StartupFailure.h"
#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "installation/InstallationManager.h"
#include "metadata/VersionPackage.h"

#include <QProcess>
#include <QRegularExpression>

#include <qcoro/qcorofuture.h>

namespace hm {

namespace {

QCoro::Task<Location> installDescribedBundle(InstallationManager& manager, JavaChoice choice,
                                             const VersionPackage& package, CancelToken token,
                                             DownloadManager::ProgressHandler progress,
                                             std::shared_ptr<HeldLines> lines, JavaVersionInfo& described) {
    described = choice.keptBundle
                    ? *choice.keptBundle
                    : co_await fetchJavaVersionInfo(choice.serviceBase, package, token, manager.documents());
    co_return co_await manager.installJava(described, std::move(token), std::move(progress), std::move(lines));
}

std::optional<int> majorFromReleaseFile(const std::filesystem::path& java) {
    const auto release = files::tryRead(java.parent_path().parent_path() / "release");
    if (!release)
        return std::nullopt;
    static const QRegularExpression line(QStringLiteral("^JAVA_VERSION=\"?([^\"\\s]+)\"?\\s*$"),
                                         QRegularExpression::MultilineOption);
    const auto match = line.match(QString::fromUtf8(*release));
    return match.hasMatch() ? javaMajorFromVersionText(match.captured(1).toStdString()) : std::nullopt;
}

std::optional<int> majorFromProperties(const std::filesystem::path& java) {
    QProcess process;
    process.setProgram(QString::fromStdString(java.string()));
    process.setArguments({QStringLiteral("-XshowSettings:properties"), QStringLiteral("-version")});
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted(30'000))
        return std::nullopt;
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished(5'000);
        return std::nullopt;
    }
    const QString output = QString::fromUtf8(process.readAll());
    // java.version reads "17.0.15" or, before Java 9, "1.8.0_392"; javaMajorFromVersionText takes both.
    static const QRegularExpression property(QStringLiteral("^\\s*java\\.version = (\\S+)\\s*$"),
                                             QRegularExpression::MultilineOption);
    const auto match = property.match(output);
    return match.hasMatch() ? javaMajorFromVersionText(match.captured(1).toStdString()) : std::nullopt;
}

QCoro::Task<GameJava> ownJava(std::filesystem::path java, const VersionPackage& package) {
    const std::int64_t needed = runtimeMajorVersion(package);
    const std::string shown = java.string();
    std::error_code error;
    if (!std::filesystem::is_regular_file(java, error))
        throw CError::unknownError("The Java in the settings is not there: " + shown)
            .withHint("Choose another Java in the settings (hearthmark-cli settings java PATH), or auto.");
    const std::optional<int> major = co_await readJavaMajorVersion(java);
    if (!major)
        throw CError::unknownError("The Java in the settings does not say its version: " + shown)
            .withHint("Choose a Java " + std::to_string(needed) +
                      " or later in the settings (hearthmark-cli settings java PATH), or auto.");
    if (*major < needed)
        throw CError::unknownError("The Java in the settings is Java " + std::to_string(*major) + "; " + package.id +
                                   " needs Java " + std::to_string(needed) + " or later: " + shown)
            .withHint("Choose a Java " + std::to_string(needed) +
                      " or later in the settings (hearthmark-cli settings java PATH), or auto.");
    co_return GameJava{std::move(java), std::nullopt, std::nullopt, true};
}

} // namespace

std::optional<int> javaMajorFromVersionText(const std::string& text) {
    static const QRegularExpression version(QStringLiteral("^(\\d+)(?:\\.(\\d+))?"));
    const auto match = version.match(QString::fromStdString(text));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int first = match.captured(1).toInt(&ok);
    if (!ok)
        return std::nullopt;
    if (first == 1 && match.hasCaptured(2))
        return match.captured(2).toInt();
    return first;
}

QCoro::Task<std::optional<int>> readJavaMajorVersion(std::filesystem::path java) {
    auto reading = onPool([java = std::move(java)] {
        if (const auto major = majorFromReleaseFile(java))
            return major;
        return majorFromProperties(java);
    });
    co_return co_await reading;
}

namespace {

// The runtime the index names for the version. When the index cannot be reached (the network went away after
// start-up, and the version's documents came from what the launcher keeps), the copy of the index read last
// names it, so that an installed version still plays.
QCoro::Task<IndexedRuntime> indexedRuntime(InstallationManager& manager, const JavaChoice& choice,
                                           const VersionPackage& package, const CancelToken& token) {
    std::exception_ptr unreachable;
    try {
        co_return co_await findIndexedRuntime(choice.runtimeIndex, package, choice.platform, token,
                                              manager.documents());
    } catch (...) {
        if (!isUnreachable(std::current_exception()))
            throw;
        unreachable = std::current_exception();
    }
    auto reading = onPool([store = manager.documents(), url = choice.runtimeIndex] { return store.document(url); });
    const std::optional<KeptDocument> kept = co_await reading;
    if (!kept)
        std::rethrow_exception(unreachable);
    logLine("The Java runtime index at " + urlForDetail(choice.runtimeIndex.toString().toStdString()) +
            " cannot be reached (" + failureCause(unreachable) + "): the copy read last names the runtime");
    co_return findIndexedRuntimeIn(kept->bytes, choice.runtimeIndex, package, choice.platform);
}

} // namespace

QCoro::Task<GameJava> provideJava(InstallationManager& manager, JavaChoice choice, const VersionPackage& package,
                                  CancelToken token, DownloadManager::ProgressHandler progress,
                                  std::shared_ptr<HeldLines> lines) {
    if (!choice.ownJava.empty())
        co_return co_await ownJava(choice.ownJava, package);
    if (choice.platform.isAppleSilicon()) {
        JavaVersionInfo described;
        const Location bundle = co_await installDescribedBundle(manager, choice, package, std::move(token),
                                                                std::move(progress), std::move(lines), described);
        co_return GameJava{bundle.absolute() / "Contents/Home/bin/java", described, std::nullopt, false};
    }
    IndexedRuntime runtime =
        choice.keptIndexed ? *choice.keptIndexed : co_await indexedRuntime(manager, choice, package, token);
    const Location folder =
        co_await manager.installIndexedRuntime(runtime, std::move(token), std::move(progress), std::move(lines));
    co_return GameJava{folder.absolute() / choice.platform.runtimeExecutable(), std::nullopt, std::move(runtime),
                       false};
}

} // namespace hm
