// Stand-in; the real one comes from the updater branch.
// The launcher's self-updater: an observable flag and a user-started check.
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
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    static std::unique_ptr<Updater> createDefault(QObject* parent = nullptr);
signals:
    void canCheckForUpdatesChanged();
    void checkFinished(QString title, QString message, QUrl link);
};

} // namespace hm
