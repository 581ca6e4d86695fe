// SPDX-License-Identifier: MIT
// The log of one launch: the launcher's lines for it and the game's own output, kept in memory (its recent part)
// for a log view that follows it live, and written to "logs" in the launcher directory. Files are bounded: a file
// that grows past its limit, or the previous one of the same version when a new launch begins, is rotated to
// NAME.1.log, NAME.2.log, the oldest dropped. A second launch of a version whose first one still runs writes
// NAME-2.log, so that each game keeps its own log.
#pragma once

#include <QFile>
#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>

namespace hm {

class GameLog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(QString path READ path NOTIFY pathChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool live READ live NOTIFY liveChanged)

public:
    static constexpr qint64 fileLimit = 4 * 1024 * 1024; // bytes per file before it rotates
    static constexpr int keptFiles = 3;                  // the current file and two rotated ones
    static constexpr qsizetype shownLimit = 512 * 1024;  // characters kept for the view

    GameLog(QString versionId, QObject* parent = nullptr);
    ~GameLog() override;

    // From now on the log is written to logs/<version id>.log below the launcher directory as well (what came
    // before included); false when the file cannot be opened (the log stays in memory).
    bool openFile(const std::filesystem::path& launcherDirectory);
    void append(const QByteArray& bytes);
    void appendLine(const QString& line);
    // The game has ended (or never started): the view stops following.
    void finish();
    // Its launch's report gave way to a newer one: the log goes once it is finished (at once when it is).
    void release();

    // The recent part, as the view shows it: control characters other than line breaks and tabs are their
    // visible symbols (ESC as U+241B, NUL as U+2400), so that nothing draws as a box or ends the accessible text.
    // The file keeps every byte as it came.
    QString text() const { return m_text; }
    static QString visibleText(QString text);
    QString path() const { return m_file.isOpen() ? m_file.fileName() : QString(); }
    QString title() const { return QStringLiteral("Log of ") + m_versionId; }
    bool live() const { return m_live; }

    // The file name used for a version id: anything but letters, digits, '.', '-' and '_' becomes '_'.
    static QString fileNameFor(const QString& versionId);

signals:
    void textChanged();
    void pathChanged();
    void liveChanged();

private:
    void write(const QByteArray& bytes);
    void rotate();

    QString m_versionId;
    QString m_text;
    QByteArray m_beforeFile; // what came before the file was opened, as it came (its recent part)
    QFile m_file;
    bool m_live = true;
    bool m_released = false;
};

} // namespace hm
