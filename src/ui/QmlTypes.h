// SPDX-License-Identifier: MIT
// The core types the views use, registered with QML under the Hearthmark module.
#pragma once

#include "core/AppState.h"
#include "core/RefreshViewModel.h"
#include "core/SignInViewModel.h"
#include "core/UpdaterViewModel.h"

#include <QtQml/qqmlregistration.h>

namespace hm::qml {

struct AppStateForeign {
    Q_GADGET
    QML_FOREIGN(hm::AppState)
    QML_NAMED_ELEMENT(AppState)
    QML_UNCREATABLE("The application owns the one AppState")
};

struct UpdaterViewModelForeign {
    Q_GADGET
    QML_FOREIGN(hm::UpdaterViewModel)
    QML_NAMED_ELEMENT(UpdaterViewModel)
    QML_UNCREATABLE("The application owns the one UpdaterViewModel")
};

struct SignInViewModelForeign {
    Q_GADGET
    QML_FOREIGN(hm::SignInViewModel)
    QML_NAMED_ELEMENT(SignInViewModel)
};

struct RefreshViewModelForeign {
    Q_GADGET
    QML_FOREIGN(hm::RefreshViewModel)
    QML_NAMED_ELEMENT(RefreshViewModel)
};

} // namespace hm::qml
