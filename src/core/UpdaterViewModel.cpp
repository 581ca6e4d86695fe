// SPDX-License-Identifier: MIT
#include "core/UpdaterViewModel.h"

namespace hm {

UpdaterViewModel::UpdaterViewModel(std::unique_ptr<Updater> updater, QObject* parent)
    : QObject(parent), m_updater(std::move(updater)) {
    Q_ASSERT(m_updater);
    if (!m_updater)
        return;
    Updater* observed = m_updater.get();
    connect(observed, &Updater::canCheckForUpdatesChanged, this,
            [this, observed] { mirror(observed->canCheckForUpdates()); });
    connect(observed, &Updater::checkFinished, this, &UpdaterViewModel::present);
    // The current value arrives like every later one, from the event loop: the flag stays false until then.
    QMetaObject::invokeMethod(
        this, [this, observed] { mirror(observed->canCheckForUpdates()); }, Qt::QueuedConnection);
}

// The updater is destroyed before the QObject base, so no signal of it reaches a half-destroyed view model.
UpdaterViewModel::~UpdaterViewModel() = default;

void UpdaterViewModel::setResultPresented(bool presented) {
    if (presented == m_resultPresented)
        return;
    m_resultPresented = presented;
    emit resultChanged();
}

void UpdaterViewModel::checkForUpdates() {
    if (m_updater)
        m_updater->checkForUpdates();
}

void UpdaterViewModel::mirror(bool canCheck) {
    const QString reason = canCheck || !m_updater ? QString() : m_updater->unavailableReason();
    if (canCheck == m_canCheckForUpdates && reason == m_unavailableReason)
        return;
    m_canCheckForUpdates = canCheck;
    m_unavailableReason = reason;
    emit canCheckForUpdatesChanged();
}

void UpdaterViewModel::present(QString title, QString message, QUrl link) {
    m_resultTitle = std::move(title);
    m_resultMessage = std::move(message);
    m_resultLink = std::move(link);
    m_resultPresented = true;
    emit resultChanged();
}

} // namespace hm
