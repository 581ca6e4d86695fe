// SPDX-License-Identifier: MIT
#include "GameProcess.h"

#include "foundation/CError.h"
#include "platform/ConnectBeforeStart.h"

#include <QProcess>

namespace hm {

QProcess* createGameProcess(const Location& javaBundle, const std::vector<std::string>& arguments,
                            const std::filesystem::path& workingDirectory) {
    auto* process = new QProcess;
    process->setProgram(QString::fromStdString((javaBundle.absolute() / "Contents/Home/bin/java").string()));
    QStringList processArguments;
    for (const auto& argument : arguments)
        processArguments << QString::fromStdString(argument);
    process->setArguments(processArguments);
    process->setWorkingDirectory(QString::fromStdString(workingDirectory.string()));
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    return process;
}

QCoro::Task<void> startGameProcess(QProcess* process) {
    const bool started = co_await connectBeforeStart<bool>(
        [process](auto settle) {
            QObject::connect(process, &QProcess::started, process, [settle] { settle(true); });
            QObject::connect(process, &QProcess::errorOccurred, process, [settle](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    settle(false);
            });
        },
        [process] { process->start(); });
    if (!started) {
        const QString reason = process->errorString();
        process->deleteLater();
        throw CError::unknownError("The game could not be started: " + reason.toStdString());
    }
}

} // namespace hm
