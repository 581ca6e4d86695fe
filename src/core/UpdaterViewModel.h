// SPDX-License-Identifier: MIT
// The application's updater as the UI sees it: one Updater for the process, its flag mirrored for the "Check for
// Updates…" menu item, and the last check's result for the dialog that shows it.
#pragma once

#include "platform/Updater.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

namespace hm {

class UpdaterViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    // Why the menu item is disabled, for the item itself; empty while it is enabled.
    Q_PROPERTY(QString unavailableReason READ unavailableReason NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool resultPresented READ resultPresented WRITE setResultPresented NOTIFY resultChanged)
    Q_PROPERTY(QString resultTitle READ resultTitle NOTIFY resultChanged)
    Q_PROPERTY(QString resultMessage READ resultMessage NOTIFY resultChanged)
    Q_PROPERTY(QUrl resultLink READ resultLink NOTIFY resultChanged)
public:
    // Takes the process's updater (Updater::createDefault() in the app). The flag is false until it reports.
    explicit UpdaterViewModel(std::unique_ptr<Updater> updater, QObject* parent = nullptr);
    ~UpdaterViewModel() override;

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    QString unavailableReason() const { return m_unavailableReason; }
    bool resultPresented() const { return m_resultPresented; }
    void setResultPresented(bool presented);
    QString resultTitle() const { return m_resultTitle; }
    QString resultMessage() const { return m_resultMessage; }
    QUrl resultLink() const { return m_resultLink; }

    Updater* updater() const { return m_updater.get(); }

    // The menu item's action: starts a user-initiated check.
    Q_INVOKABLE void checkForUpdates();

signals:
    void canCheckForUpdatesChanged();
    void resultChanged();

private:
    void mirror(bool canCheck);
    void present(QString title, QString message, QUrl link);

    std::unique_ptr<Updater> m_updater;
    bool m_canCheckForUpdates = false;
    QString m_unavailableReason;
    bool m_resultPresented = false;
    QString m_resultTitle;
    QString m_resultMessage;
    QUrl m_resultLink;
};

} // namespace hm
