// SPDX-License-Identifier: MIT
// The states of start-up and of a launch: one enum each, for C++ and QML alike (QML names them
// States.Init.Success, States.Launch.Failed).
#pragma once

#include <QObject>

namespace hm::states {
Q_NAMESPACE

enum class Init { Idle, Success, Failure };
Q_ENUM_NS(Init)

enum class Launch { Idle, Starting, Running, Failed };
Q_ENUM_NS(Launch)

} // namespace hm::states
