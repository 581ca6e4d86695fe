// SPDX-License-Identifier: MIT
#include "Log.h"

#include "Secrets.h"

#include <utility>

#include <QString>

#include <mutex>

// Carries launcher lines through Qt's logging to one chosen stream. logLine() redacts and emits a
// line, Qt's category rules may drop it, and handleMessage() writes what is left to the
// destination. The handler goes in on first use, and one mutex guards the destination against a
// switch in mid-line.
Q_LOGGING_CATEGORY(launcherLog, "hearthmark.launcher", QtInfoMsg)

namespace hm {

namespace {

std::mutex mutex;
std::FILE* destination = stdout;
std::FILE* ownedFile = nullptr;
QtMessageHandler previousHandler = nullptr;

// The launcher's own lines are written plainly; everything else goes on to the handler that was there before.
void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && std::string_view(context.category) == launcherLog().categoryName()) {
        const QByteArray bytes = message.toUtf8();
        std::lock_guard lock(mutex);
        if (!destination)
            return;
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), destination);
        std::fputc('\n', destination);
        std::fflush(destination);
        return;
    }
    // Reached without the mutex held, so the earlier handler may take its time or log again
    // without deadlock.
    if (previousHandler)
        previousHandler(type, context, message); // Qt returns its default handler when none was installed
}

void installHandler() {
    static std::once_flag once;
    std::call_once(once, [] { previousHandler = qInstallMessageHandler(handleMessage); });
}

} // namespace

void logLine(std::string_view line) {
    installHandler();
    const std::string shown = redactSecrets(std::string(line));
    qCInfo(launcherLog).noquote() << QString::fromStdString(shown);
}

void HeldLines::write(std::string line) {
    if (m_released)
        logLine(line);
    else
        m_held.push_back(std::move(line));
}

void HeldLines::release() {
    m_released = true;
    // The exchange empties m_held, so a second release() repeats nothing.
    for (const std::string& line : std::exchange(m_held, {}))
        logLine(line);
}

void setLogStream(std::FILE* stream) {
    installHandler();
    std::lock_guard lock(mutex);
    // Only a file opened by setLogFile() is closed here, not a caller's stream. Closing under the
    // lock keeps handleMessage() from writing to a closed file.
    if (ownedFile)
        std::fclose(ownedFile);
    ownedFile = nullptr;
    destination = stream;
}

bool setLogFile(const std::filesystem::path& path) {
    installHandler();
    // Opened before the old file is given up, so a failure leaves the current destination working.
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (!file)
        return false;
    std::lock_guard lock(mutex);
    if (ownedFile)
        std::fclose(ownedFile);
    ownedFile = file;
    destination = file;
    return true;
}

} // namespace hm
