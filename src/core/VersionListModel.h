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

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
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
        InstalledRole,    // a launch of the version would need nothing from the network
        InstallMarkRole,  // "Installed", "Partly installed: N files missing", or empty when not known
        UnavailableRole,  // offline: why the version cannot be played now; empty when it can
        FailureTextRole,  // failed: what happened, in plain words
        FailureCauseRole, // failed: more beneath it (what to do, which file); often empty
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

    // For the UI tests: what a look at the disk would have found.
    void setMissingFilesForTest(std::map<std::string, std::size_t> missing);

signals:
    void appStateChanged();
    void countChanged();

private:
    void rebuild();
    void launchChanged(const VersionType& version);
    const VersionRow* rowAt(int row) const;
    std::optional<std::size_t> missingFiles(const VersionRow& row) const;
    // Looks at what is on disk of the kept versions (or of one), off the main thread; the rows follow.
    void lookAtFiles(std::optional<std::string> only = {});
    QCoro::Task<void> lookingAtFiles(std::optional<std::string> only, quint64 look);

    QPointer<AppState> m_appState;
    std::vector<VersionRow> m_rows;
    std::vector<QString> m_releaseTimes;          // the locale's short form, made once per rebuild
    std::map<std::string, std::size_t> m_missing; // by version id: the files a launch would still fetch
    quint64 m_looks = 0;                          // whole looks begun; an older one's answer is dropped
    std::set<std::string> m_busy;                 // the versions (key texts) whose launch is starting or running
};

} // namespace hm
