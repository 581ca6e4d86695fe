// SPDX-License-Identifier: MIT
// The self-updater behind one interface: an observable flag telling whether a user-started check may begin, and
// the action that starts one. Sparkle implements it on Apple platforms, an appcast reader elsewhere.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

namespace hm {

class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    using QObject::QObject;
    ~Updater() override = default;

    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    // Why no check can start, in a few plain words for the menu ("no update feed is configured"); empty when one
    // can, or when the updater has not said yet.
    virtual QString unavailableReason() const { return {}; }

    // Sparkle on Apple platforms; elsewhere the appcast updater over the configured feed.
    static std::unique_ptr<Updater> createDefault(QObject* parent = nullptr);

signals:
    void canCheckForUpdatesChanged();
    // What a user-started check found, for the UI to show (the appcast updater; Sparkle shows its own UI).
    void checkFinished(QString title, QString message, QUrl link); // link empty when there is none
};

} // namespace hm
