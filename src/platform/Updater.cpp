// Stand-in; the real one comes from the updater branch.
#include "Updater.h"

namespace hm {

namespace {

class UnavailableUpdater : public Updater {
public:
    using Updater::Updater;
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override {}
};

} // namespace

std::unique_ptr<Updater> Updater::createDefault(QObject* parent) {
    return std::make_unique<UnavailableUpdater>(parent);
}

} // namespace hm
