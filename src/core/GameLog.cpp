// SPDX-License-Identifier: MIT
#include "GameLog.h"

#include <QDir>
#include <QSet>

#include <utility>

namespace hm {

namespace {

// The files live logs of this process write: a second launch of a version picks another name.
QSet<QString>& liveFiles() {
    static QSet<QString> files;
    return files;
}

} // namespace

GameLog::GameLog(QString versionId, QObject* parent) : QObject(parent), m_versionId(std::move(versionId)) {}

GameLog::~GameLog() {
    if (m_live)
        liveFiles().remove(m_file.fileName());
}

QString GameLog::fileNameFor(const QString& versionId) {
    QString name;
    for (const QChar c : versionId)
        name += (c.isLetterOrNumber() && c.unicode() < 128) || c == '.' || c == '-' || c == '_' ? c : QChar('_');
    // Names made only of dots would name a directory.
    if (name.isEmpty() || name.count('.') == name.size())
        name.prepend(QStringLiteral("version"));
    return name;
}

bool GameLog::openFile(const std::filesystem::path& launcherDirectory) {
    const QString folder = QString::fromStdString((launcherDirectory / "logs").string());
    if (!QDir().mkpath(folder))
        return false;
    const QString name = folder + '/' + fileNameFor(m_versionId);
    m_file.setFileName(name + ".log");
    for (int n = 2; liveFiles().contains(m_file.fileName()); ++n)
        m_file.setFileName(name + '-' + QString::number(n) + ".log");
    liveFiles().insert(m_file.fileName());
    rotate();
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    m_file.write(std::exchange(m_beforeFile, {}));
    m_file.flush();
    emit pathChanged();
    return true;
}

// NAME.log becomes NAME.1.log, NAME.1.log NAME.2.log, and so on; the oldest goes.
void GameLog::rotate() {
    const bool wasOpen = m_file.isOpen();
    if (wasOpen)
        m_file.close();
    const QString current = m_file.fileName();
    QString stem = current;
    stem.chop(4); // ".log"
    auto numbered = [&](int n) { return stem + '.' + QString::number(n) + ".log"; };
    QFile::remove(numbered(keptFiles - 1));
    for (int n = keptFiles - 2; n >= 1; --n)
        QFile::rename(numbered(n), numbered(n + 1));
    QFile::rename(current, numbered(1));
    if (wasOpen)
        m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

void GameLog::write(const QByteArray& bytes) {
    if (!m_file.isOpen())
        return;
    if (m_file.size() + bytes.size() > fileLimit && m_file.size() > 0)
        rotate();
    m_file.write(bytes);
    m_file.flush();
}

QString GameLog::visibleText(QString text) {
    for (QChar& c : text) {
        const char16_t code = c.unicode();
        if ((code < 0x20 && code != '\n' && code != '\t') || code == 0x7f)
            c = QChar(code == 0x7f ? char16_t(0x2421) : char16_t(0x2400 + code));
    }
    return text;
}

void GameLog::append(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    if (m_file.isOpen()) {
        write(bytes);
    } else {
        m_beforeFile += bytes;
        if (m_beforeFile.size() > shownLimit)
            m_beforeFile.remove(0, m_beforeFile.size() - shownLimit);
    }
    m_text += visibleText(QString::fromUtf8(bytes));
    if (m_text.size() > shownLimit) {
        // Keep whole lines: cut after the first line break past the excess.
        qsizetype cut = m_text.size() - shownLimit;
        const qsizetype lineEnd = m_text.indexOf('\n', cut);
        cut = lineEnd >= 0 ? lineEnd + 1 : cut;
        m_text.remove(0, cut);
    }
    emit textChanged();
}

void GameLog::appendLine(const QString& line) {
    append((line + '\n').toUtf8());
}

void GameLog::finish() {
    if (!m_live)
        return;
    m_live = false;
    liveFiles().remove(m_file.fileName());
    if (m_file.isOpen())
        m_file.flush();
    emit liveChanged();
    if (m_released)
        deleteLater();
}

void GameLog::release() {
    m_released = true;
    if (!m_live)
        deleteLater();
}

} // namespace hm
