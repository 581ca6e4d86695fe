// SPDX-License-Identifier: MIT
#include "VersionListModel.h"

#include "core/ExportVersion.h"
#include "core/OfflineStore.h"
#include "foundation/Async.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <qcoro/qcorofuture.h>

namespace hm {

VersionListModel::VersionListModel(QObject* parent) : QAbstractListModel(parent) {}

void VersionListModel::setAppState(AppState* state) {
    if (state == m_appState)
        return;
    if (m_appState)
        disconnect(m_appState, nullptr, this, nullptr);
    m_appState = state;
    if (m_appState) {
        connect(m_appState, &AppState::initializationStatusChanged, this, &VersionListModel::rebuild);
        connect(m_appState, &AppState::favoriteVersionsChanged, this, &VersionListModel::rebuild);
        connect(m_appState, &AppState::launcherDirectoryChanged, this, &VersionListModel::rebuild);
        connect(m_appState, &AppState::versionLaunchStatusChanged, this, &VersionListModel::launchChanged);
        // What is on disk changes with a launch (below) and with the launcher directory; offline, with what
        // the store of this service keeps.
        connect(m_appState, &AppState::launcherDirectoryChanged, this, [this] { lookAtFiles(); });
        connect(m_appState, &AppState::initializationStatusChanged, this, [this] { lookAtFiles(); });
    }
    rebuild();
    lookAtFiles();
    emit appStateChanged();
}

void VersionListModel::rebuild() {
    beginResetModel();
    m_rows.clear();
    m_releaseTimes.clear();
    m_busy.clear();
    if (m_appState && m_appState->initializationStatus().manifest) {
        m_rows = orderedVersionRows(*m_appState->initializationStatus().manifest, m_appState->favoriteVersions());
        const QLocale locale;
        // The locale's numeric short date and short time; the C locale's short date spells the month.
        const QString format = locale.language() == QLocale::C ? QStringLiteral("yyyy-MM-dd HH:mm")
                                                               : locale.dateFormat(QLocale::ShortFormat) + ' ' +
                                                                     locale.timeFormat(QLocale::ShortFormat);
        m_releaseTimes.reserve(m_rows.size());
        for (const auto& row : m_rows) {
            const auto seconds = row.pair.metadata.releaseTime.time_since_epoch().count();
            const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
            m_releaseTimes.push_back(locale.toString(time, format));
            const LaunchStatus& status = m_appState->launchStatus(row.pair.version);
            if (status.kind == LaunchStatus::Kind::Starting || status.kind == LaunchStatus::Kind::Running)
                m_busy.insert(row.pair.version.keyText());
        }
    }
    endResetModel();
    emit countChanged();
}

std::optional<std::size_t> VersionListModel::missingFiles(const VersionRow& row) const {
    const auto found = m_missing.find(row.pair.metadata.id);
    return found == m_missing.end() ? std::nullopt : std::optional(found->second);
}

void VersionListModel::lookAtFiles(std::optional<std::string> only) {
    if (!m_appState || !m_appState->launcherDirectory())
        return;
    if (!only)
        ++m_looks;
    detached(lookingAtFiles(std::move(only), m_looks), "Looking at the installed versions");
}

void VersionListModel::setMissingFilesForTest(std::map<std::string, std::size_t> missing) {
    ++m_looks;
    m_missing = std::move(missing);
    if (!m_rows.empty())
        emit dataChanged(index(0), index(count() - 1), {InstalledRole, InstallMarkRole, UnavailableRole});
}

QCoro::Task<void> VersionListModel::lookingAtFiles(std::optional<std::string> only, quint64 look) {
    QPointer<VersionListModel> self(this);
    auto looking =
        onPool([directory = *m_appState->launcherDirectory(), service = m_appState->service().launcherServiceBaseURL,
                only] { return missingFilesOfKeptVersions(directory, service, only); });
    std::map<std::string, std::size_t> found = co_await looking;
    if (!self || look != m_looks)
        co_return;
    if (only) {
        m_missing.erase(*only);
        m_missing.merge(found);
    } else {
        m_missing = std::move(found);
    }
    if (!m_rows.empty())
        emit dataChanged(index(0), index(count() - 1), {InstalledRole, InstallMarkRole, UnavailableRole});
}

void VersionListModel::launchChanged(const VersionType& version) {
    const LaunchStatus& changed = m_appState->launchStatus(version);
    const bool busy = changed.kind == LaunchStatus::Kind::Starting || changed.kind == LaunchStatus::Kind::Running;
    const bool wasBusy = m_busy.count(version.keyText()) > 0;
    if (busy != wasBusy) {
        if (busy)
            m_busy.insert(version.keyText());
        else
            m_busy.erase(version.keyText());
        if (!m_rows.empty())
            emit dataChanged(index(0), index(count() - 1), {OtherBusyRole});
    }
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].pair.version != version)
            continue;
        const LaunchStatus& status = m_appState->launchStatus(version);
        // Only the ends of a launch can change what is installed.
        if (status.kind != LaunchStatus::Kind::Starting)
            lookAtFiles(m_rows[i].pair.metadata.id);
        const QModelIndex at = index(static_cast<int>(i));
        emit dataChanged(at, at);
    }
}

int VersionListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

const VersionRow* VersionListModel::rowAt(int row) const {
    return row >= 0 && row < count() ? &m_rows[static_cast<size_t>(row)] : nullptr;
}

QVariant VersionListModel::data(const QModelIndex& index, int role) const {
    const VersionRow* row = rowAt(index.row());
    if (!row || index.parent().isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return QString::fromStdString(versionRowTitle(row->pair));
    case VersionIdRole:
        return QString::fromStdString(row->pair.metadata.id);
    case VersionKeyRole:
        return QString::fromStdString(row->pair.version.keyText());
    case ReleaseTimeRole:
        return m_releaseTimes[static_cast<size_t>(index.row())];
    case FavoriteRole:
        return row->favorite;
    case InstalledRole:
        return missingFiles(*row) == std::size_t(0);
    case InstallMarkRole:
        return QString::fromStdString(installMark(missingFiles(*row)));
    case UnavailableRole: {
        if (!m_appState || !m_appState->offline() || missingFiles(*row) == std::size_t(0))
            return QString();
        return missingFiles(*row) ? QStringLiteral("Needs the network")
                                  : QStringLiteral("Not installed: needs the network");
    }
    case VersionTypeRole:
        return QString::fromStdString(row->pair.metadata.type);
    default:
        break;
    }
    if (!m_appState)
        return {};
    const LaunchStatus& status = m_appState->launchStatus(row->pair.version);
    const bool starting = status.kind == LaunchStatus::Kind::Starting;
    const bool failed = status.kind == LaunchStatus::Kind::Failed;
    switch (role) {
    case StatusRole:
        return static_cast<int>(status.kind);
    case StepTextRole:
        return starting ? status.text : QString();
    case ProgressRole:
        return starting ? status.fraction() : -1.0;
    case NoteRole:
        return starting ? status.note : QString();
    case FailureTextRole:
        return failed ? QString::fromStdString(status.failure().headline) : QString();
    case FailureCauseRole:
        return failed ? QString::fromStdString(status.failure().cause) : QString();
    case ExitTextRole:
        return status.kind == LaunchStatus::Kind::Idle ? status.exitText() : QString();
    case HasLogRole:
        return !status.log.isNull();
    case OtherBusyRole:
        return m_busy.size() > (m_busy.count(row->pair.version.keyText()) ? 1u : 0u);
    default:
        return {};
    }
}

QHash<int, QByteArray> VersionListModel::roleNames() const {
    return {{TitleRole, "title"},
            {VersionIdRole, "versionId"},
            {VersionKeyRole, "versionKey"},
            {ReleaseTimeRole, "releaseTime"},
            {FavoriteRole, "favorite"},
            {StatusRole, "launchState"},
            {StepTextRole, "stepText"},
            {ProgressRole, "stepProgress"},
            {NoteRole, "launchNote"},
            {InstalledRole, "installed"},
            {InstallMarkRole, "installMark"},
            {UnavailableRole, "unavailableReason"},
            {FailureTextRole, "failureText"},
            {FailureCauseRole, "failureCause"},
            {ExitTextRole, "exitText"},
            {HasLogRole, "hasLog"},
            {OtherBusyRole, "otherBusy"},
            {VersionTypeRole, "versionType"}};
}

int VersionListModel::rowOf(const QString& versionKey) const {
    const std::string key = versionKey.toStdString();
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].pair.version.keyText() == key)
            return static_cast<int>(i);
    return -1;
}

void VersionListModel::toggleFavorite(int row) {
    if (const VersionRow* entry = rowAt(row); entry && m_appState)
        m_appState->toggleFavorite(entry->pair.version);
}

void VersionListModel::play(int row) {
    if (const VersionRow* entry = rowAt(row); entry && m_appState)
        detached(m_appState->launch(entry->pair), "Launching " + entry->pair.metadata.id);
}

void VersionListModel::stop(int row) {
    if (const VersionRow* entry = rowAt(row); entry && m_appState)
        m_appState->stopGame(entry->pair.version);
}

GameLog* VersionListModel::logOf(int row) const {
    const VersionRow* entry = rowAt(row);
    return entry && m_appState ? m_appState->launchStatus(entry->pair.version).log.data() : nullptr;
}

namespace {

// Qt 6.4's own file dialog returns a bare path without the file scheme.
QString dialogPath(const QUrl& file) {
    return file.isLocalFile() ? file.toLocalFile() : file.scheme().isEmpty() ? file.path() : QString();
}

} // namespace

bool VersionListModel::fileExists(const QUrl& file) const {
    const QString path = dialogPath(file);
    const QFileInfo info(path);
    return QDir::isAbsolutePath(path) && info.exists() && !info.isDir();
}

void VersionListModel::exportVersion(int row, const QUrl& file) {
    const VersionRow* entry = rowAt(row);
    const QString path = dialogPath(file);
    if (!entry || !m_appState || !QDir::isAbsolutePath(path))
        return;
    detached(exportModifiedVersion(*m_appState, entry->pair.metadata, path.toStdString()), "Exporting a version");
}

QUrl VersionListModel::exportFolder() const {
    if (!m_appState || !m_appState->minecraftDirectory())
        return {};
    // Made when missing, so that the dialog really opens there.
    const QString folder = QString::fromStdString((*m_appState->minecraftDirectory() / "versions").string());
    if (!QDir().mkpath(folder))
        return {};
    return QUrl::fromLocalFile(folder);
}

} // namespace hm
