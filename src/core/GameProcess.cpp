// SPDX-License-Identifier: MIT
#include "GameProcess.h"

#include "core/GameLog.h"
#include "foundation/CError.h"
#include "platform/ConnectBeforeStart.h"

#include <QPointer>
#include <QProcess>

#include <cstdio>

namespace hm {

QProcess* createGameProcess(const std::filesystem::path& java, const std::vector<std::string>& arguments,
                            const std::filesystem::path& workingDirectory, GameLog* log) {
    auto* process = new QProcess;
    process->setProgram(QString::fromStdString(java.string()));
    QStringList processArguments;
    for (const auto& argument : arguments)
        processArguments << QString::fromStdString(argument);
    process->setArguments(processArguments);
    process->setWorkingDirectory(QString::fromStdString(workingDirectory.string()));
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    // Each channel is passed on as it arrives, so a terminal still shows the game's output live.
    const QPointer<GameLog> into(log);
    auto passOn = [process, into](QProcess::ProcessChannel channel, std::FILE* stream) {
        process->setReadChannel(channel);
        const QByteArray bytes = process->readAll();
        if (bytes.isEmpty())
            return;
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
        std::fflush(stream);
        if (into)
            into->append(bytes);
    };
    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [passOn] { passOn(QProcess::StandardOutput, stdout); });
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [passOn] { passOn(QProcess::StandardError, stderr); });
    QObject::connect(process, &QProcess::finished, process, [passOn, into] {
        passOn(QProcess::StandardOutput, stdout);
        passOn(QProcess::StandardError, stderr);
        if (into)
            into->finish();
    });
    // Queued, so that the deletion comes after what others queued on the end (an awaiter of finished resumes
    // through a queued call, which the deletion would otherwise drop).
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater, Qt::QueuedConnection);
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
