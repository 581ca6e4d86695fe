// SPDX-License-Identifier: MIT
#include "HostSystem.h"

#include <QSysInfo>

namespace hm::platform {

HostSystem hostSystem() {
    HostSystem host;
    const QString kernel = QSysInfo::kernelType();
    host.os = kernel == "darwin" ? QStringLiteral("macos") : kernel == "winnt" ? QStringLiteral("windows") : kernel;
    const QString cpu = QSysInfo::currentCpuArchitecture();
    host.arch = cpu == "i386" ? QStringLiteral("x86") : cpu;
    host.osVersion = host.os == "linux" ? QSysInfo::kernelVersion() : QSysInfo::productVersion();
    host.wordSize = cpu == "i386" || cpu == "arm" || cpu == "mips" || cpu == "power" ? 32 : 64;
    return host;
}

QString platformOverride() {
    return qEnvironmentVariable("HEARTHMARK_PLATFORM").trimmed();
}

} // namespace hm::platform
