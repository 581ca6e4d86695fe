// SPDX-License-Identifier: MIT
// What the host says it is: the one place that asks which system and processor the launcher runs on.
#pragma once

#include <QString>

namespace hm::platform {

struct HostSystem {
    QString os;        // "macos", "linux", "windows", or the kernel's own name for others
    QString arch;      // "arm64", "x86_64", "x86", or the processor's own name for others
    QString osVersion; // the version the game's Java reports as os.version: the kernel's on Linux
    int wordSize = 64; // bits of a pointer in the host's processes
    QString profile() const { return os + "-" + arch; }
};

// Detected with QSysInfo.
HostSystem hostSystem();

// HEARTHMARK_PLATFORM: a profile name (macos-arm64, linux-x86_64, ...) that stands for the host, for tests and
// development; empty when unset.
QString platformOverride();

} // namespace hm::platform
