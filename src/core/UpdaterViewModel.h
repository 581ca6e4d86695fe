// Stand-in; the real one comes from the updater branch.
// Owns the process's updater and mirrors its flag and the outcome of a user-started check for the UI.
#pragma once

#include "platform/Updater.h"

#include <QObject>
#include <QUrl>

#include <memory>

namespace hm {

class UpdaterViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool resultPresented READ resultPresented WRITE setResultPresented NOTIFY resultChanged)
    Q_PROPERTY(QString resultTitle READ resultTitle NOTIFY resultChanged)
    Q_PROPERTY(QString resultMessage READ resultMessage NOTIFY resultChanged)
    Q_PROPERTY(QUrl resultLink READ resultLink NOTIFY resultChanged)
public:
    explicit UpdaterViewModel(std::unique_ptr<Updater> updater, QObject* parent = nullptr);
    Q_INVOKABLE void checkForUpdates();

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    bool resultPresented() const { return m_resultPresented; }
    void setResultPresented(bool presented);
    QString resultTitle() const { return m_resultTitle; }
    QString resultMessage() const { return m_resultMessage; }
    QUrl resultLink() const { return m_resultLink; }

signals:
    void canCheckForUpdatesChanged();
    void resultChanged();

private:
    std::unique_ptr<Updater> m_updater;
    bool m_canCheckForUpdates = false;
    bool m_resultPresented = false;
    QString m_resultTitle;
    QString m_resultMessage;
    QUrl m_resultLink;
};

} // namespace hm
