// Stand-in; the real one comes from the sign-in branch. It only enters its refreshing state.
#include "RefreshViewModel.h"

namespace hm {

RefreshViewModel::RefreshViewModel(QObject* parent) : QObject(parent) {}

void RefreshViewModel::setAppState(AppState* state) {
    if (state == m_appState)
        return;
    m_appState = state;
    emit appStateChanged();
}

void RefreshViewModel::start() {
    m_signingIn = true;
    emit signingInChanged();
}

} // namespace hm
