// SPDX-License-Identifier: MIT
// The version list's rows for the views: core's ordered rows over AppState's manifest and favourites, rebuilt
// (and so re-sorted) whenever either changes, each with what its row shows of its own version's launch (status,
// step, progress, failure and cause, how its game ended, its log), so that a row never reads AppState.
#pragma once

#include "core/AppState.h"
#include "core/VersionRows.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QUrl>

#include <set>
#include <string>
#include <vector>

namespace hm {

class VersionListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        VersionIdRole,
        VersionKeyRole,
        ReleaseTimeRole,
        FavoriteRole,
        StatusRole,       // states::Launch of the row's own version
        StepTextRole,     // starting: the step's text
        ProgressRole,     // starting: the step's progress from 0 to 1, or -1 when it tells none
        NoteRole,         // starting: what the launch waits for, if anything
        InstalledRole,    // the version's client jar is in the launcher directory
        FailureTextRole,  // failed: the launch failure text
        FailureCauseRole, // failed: which file, URL or answer, and why; empty when not known
        ExitTextRole,     // idle: "The game exited with code N" after a bad end, else empty
        HasLogRole,       // the version's last launch has a log to show
        OtherBusyRole,    // another version's launch is starting or its game runs
        VersionTypeRole,  // the manifest's type of the version: "release", "snapshot", "old_beta", "old_alpha"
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
    // Asks the row's running game to end.
    Q_INVOKABLE void stop(int row);
    // The log of the row's last launch (live while it runs), or null.
    Q_INVOKABLE hm::GameLog* logOf(int row) const;
    // Saves the row's patched version document at the file the save dialog returned.
    Q_INVOKABLE void exportVersion(int row, const QUrl& file);
    // Where the save dialog starts: "versions" in the game directory (made when missing), or nothing when the
    // game directory is not known yet.
    Q_INVOKABLE QUrl exportFolder() const;
    // Whether saving at the file the save dialog returned would replace one.
    Q_INVOKABLE bool fileExists(const QUrl& file) const;

signals:
    void appStateChanged();
    void countChanged();

private:
    void rebuild();
    void launchChanged(const VersionType& version);
    const VersionRow* rowAt(int row) const;
    bool isInstalled(const VersionRow& row) const;

    QPointer<AppState> m_appState;
    std::vector<VersionRow> m_rows;
    std::vector<QString> m_releaseTimes; // the locale's short form, made once per rebuild
    std::vector<char> m_installed;       // per row, looked up at a rebuild and when its launch changes
    std::set<std::string> m_busy;        // the versions (key texts) whose launch is starting or running
};

} // namespace hm
