// SPDX-License-Identifier: MIT
#include "platform/Updater.h"

#ifdef __APPLE__
namespace hm {
// Chooses the updater at compile time: Apple builds call the factory declared here, others build
// an AppcastUpdater from the configured feed URL and the application's version at the time of the
// call.
std::unique_ptr<Updater> createSparkleUpdater(QObject* parent); // SparkleUpdater.mm
}
#else
#include "platform/AppcastUpdater.h"

#include <QCoreApplication>
#endif

namespace hm {

std::unique_ptr<Updater> Updater::createDefault(QObject* parent) {
#ifdef __APPLE__
    return createSparkleUpdater(parent);
#else
    return std::make_unique<AppcastUpdater>(AppcastUpdater::configuredFeedUrl(), QCoreApplication::applicationVersion(),
                                            parent);
#endif
}

} // namespace hm
