// Stand-in; the real one comes from the updater branch.
#include "UpdaterViewModel.h"

namespace hm {

UpdaterViewModel::UpdaterViewModel(std::unique_ptr<Updater> updater, QObject* parent)
    : QObject(parent), m_updater(std::move(updater)) {
    auto mirror = [this] {
        const bool value = m_updater->canCheckForUpdates();
        if (value == m_canCheckForUpdates)
            return;
        m_canCheckForUpdates = value;
        emit canCheckForUpdatesChanged();
    };
    connect(m_updater.get(), &Updater::canCheckForUpdatesChanged, this, mirror);
    connect(m_updater.get(), &Updater::checkFinished, this, [this](QString title, QString message, QUrl link) {
        m_resultTitle = std::move(title);
        m_resultMessage = std::move(message);
        m_resultLink = std::move(link);
        m_resultPresented = true;
        emit resultChanged();
    });
    mirror();
}

void UpdaterViewModel::checkForUpdates() {
    if (m_canCheckForUpdates)
        m_updater->checkForUpdates();
}

void UpdaterViewModel::setResultPresented(bool presented) {
    if (presented == m_resultPresented)
        return;
    m_resultPresented = presented;
    emit resultChanged();
}

} // namespace hm
