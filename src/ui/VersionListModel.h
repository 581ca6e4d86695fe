// SPDX-License-Identifier: MIT
// The version list's rows for the views: core's ordered rows over AppState's manifest and favourites, rebuilt
// (and so re-sorted) whenever either changes.
#pragma once

#include "core/AppState.h"
#include "core/VersionRows.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace hm {

class VersionListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        VersionIdRole,
        VersionKeyRole,
        ReleaseTimeRole,
        FavoriteRole,
        InstalledRole
    };

    explicit VersionListModel(QObject* parent = nullptr);

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    int count() const { return static_cast<int>(m_rows.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of a version given as VersionType::keyText(), or -1.
    Q_INVOKABLE int rowOf(const QString& versionKey) const;
    Q_INVOKABLE void toggleFavorite(int row);
    // Starts the launch of the row's entry.
    Q_INVOKABLE void play(int row);
    // Saves the row's patched version document at the file the save dialog returned.
    Q_INVOKABLE void exportVersion(int row, const QUrl& file);
    // Where the save dialog starts: "versions" in the game directory (made when missing), or nothing when the
    // game directory is not known yet.
    Q_INVOKABLE QUrl exportFolder() const;

signals:
    void appStateChanged();
    void countChanged();

private:
    void rebuild();
    const VersionRow* rowAt(int row) const;

    QPointer<AppState> m_appState;
    std::vector<VersionRow> m_rows;
    std::vector<QString> m_releaseTimes; // the locale's short form, made once per rebuild
};

} // namespace hm
