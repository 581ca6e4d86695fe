// SPDX-License-Identifier: MIT
// The core types the views use, registered with QML under the Hearthmark module.
#pragma once

#include "core/AppState.h"
#include "core/GameLog.h"
#include "core/RefreshViewModel.h"
#include "core/SignInViewModel.h"
#include "core/States.h"
#include "core/UpdaterViewModel.h"
#include "core/VersionFilterModel.h"
#include "core/VersionListModel.h"

#include <QtQml/qqmlregistration.h>

namespace hm::qml {

// The states of start-up and of a launch, as QML names them: States.Init.Success, States.Launch.Failed.
namespace StatesForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(hm::states)
QML_NAMED_ELEMENT(States)
} // namespace StatesForeign

// Registers core classes with QML from outside their own headers: each gadget below carries no
// data and only ties a foreign class to the element name that QML sees. Objects made by the
// application are marked uncreatable, so a view can be handed one but cannot instantiate it, while
// the version list and the sign-in and refresh view models can be declared in QML.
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

struct VersionListModelForeign {
    Q_GADGET
    QML_FOREIGN(hm::VersionListModel)
    QML_NAMED_ELEMENT(VersionListModel)
};

struct VersionFilterModelForeign {
    Q_GADGET
    QML_FOREIGN(hm::VersionFilterModel)
    QML_NAMED_ELEMENT(VersionFilterModel)
};

struct GameLogForeign {
    Q_GADGET
    QML_FOREIGN(hm::GameLog)
    QML_NAMED_ELEMENT(GameLog)
    QML_UNCREATABLE("Each launch makes its own log")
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
