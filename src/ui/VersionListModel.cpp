// SPDX-License-Identifier: MIT
#include "VersionListModel.h"

#include "core/ExportVersion.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>

namespace hm {

// Turns the manifest and favourites of an AppState into list rows for QML. setAppState ties two
// change signals to rebuild, which refills the rows and a parallel vector of formatted times
// inside one model reset. The data method, rowOf and the invokable actions then read those rows,
// with rowAt as the bounds check for row numbers that views pass in. Without an AppState the list
// is empty and the actions do nothing.
VersionListModel::VersionListModel(QObject* parent) : QAbstractListModel(parent) {}

void VersionListModel::setAppState(AppState* state) {
    if (state == m_appState)
        return;
    // Cuts all connections from the old state to this model; otherwise a replaced state would
    // still trigger rebuilds here.
    if (m_appState)
        disconnect(m_appState, nullptr, this, nullptr);
    m_appState = state;
    if (m_appState) {
        connect(m_appState, &AppState::initializationStatusChanged, this, &VersionListModel::rebuild);
        connect(m_appState, &AppState::favoriteVersionsChanged, this, &VersionListModel::rebuild);
    }
    // Runs for a null state too, so the old state's rows do not stay on show.
    rebuild();
    emit appStateChanged();
}

void VersionListModel::rebuild() {
    // A full reset rather than single row changes, because one favourite can reorder the list.
    // Views drop their indexes and read everything again.
    beginResetModel();
    m_rows.clear();
    m_releaseTimes.clear();
    if (m_appState && m_appState->initializationStatus().manifest) {
        m_rows = orderedVersionRows(*m_appState->initializationStatus().manifest, m_appState->favoriteVersions());
        const QLocale locale;
        // The locale's numeric short date and short time; the C locale's short date spells the month.
        const QString format = locale.language() == QLocale::C ? QStringLiteral("yyyy-MM-dd HH:mm")
                                                               : locale.dateFormat(QLocale::ShortFormat) + ' ' +
                                                                     locale.timeFormat(QLocale::ShortFormat);
        m_releaseTimes.reserve(m_rows.size());
        for (const auto& row : m_rows) {
            // The raw tick count is passed on as seconds, so this relies on releaseTime counting
            // whole seconds.
            const auto seconds = row.pair.metadata.releaseTime.time_since_epoch().count();
            const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
            // One entry per row in the same order, since data uses one row number for both
            // vectors.
            m_releaseTimes.push_back(locale.toString(time, format));
        }
    }
    endResetModel();
    emit countChanged();
}

int VersionListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : count();
}

const VersionRow* VersionListModel::rowAt(int row) const {
    // Null for a row out of range, including the -1 that an invalid index carries.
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
    case InstalledRole: // offline: playable without the network
        return m_appState && m_appState->playableOffline(row->pair.metadata.id);
    default:
        return {};
    }
}

QHash<int, QByteArray> VersionListModel::roleNames() const {
    return {{TitleRole, "title"},           {VersionIdRole, "versionId"},
            {VersionKeyRole, "versionKey"}, {ReleaseTimeRole, "releaseTime"},
            {FavoriteRole, "favorite"},     {InstalledRole, "installed"}};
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
        m_appState->launch(entry->pair);
}

void VersionListModel::exportVersion(int row, const QUrl& file) {
    const VersionRow* entry = rowAt(row);
    // Qt 6.4's own file dialog returns a bare path without the file scheme.
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.scheme().isEmpty() ? file.path() : QString();
    // A URL with a foreign scheme has become an empty path by now. Empty and relative paths are
    // not absolute, so both stop here before anything is written.
    if (!entry || !m_appState || !QDir::isAbsolutePath(path))
        return;
    exportModifiedVersion(*m_appState, entry->pair.metadata, path.toStdString());
}

QUrl VersionListModel::exportFolder() const {
    if (!m_appState || !m_appState->minecraftDirectory())
        return {};
    // Made when missing, so that the dialog really opens there.
    const QString folder = QString::fromStdString((*m_appState->minecraftDirectory() / "versions").string());
    // mkpath also succeeds when the folder already exists, so only a real failure gives the empty
    // URL.
    if (!QDir().mkpath(folder))
        return {};
    return QUrl::fromLocalFile(folder);
}

} // namespace hm
