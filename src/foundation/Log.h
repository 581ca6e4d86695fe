// SPDX-License-Identifier: MIT
// Diagnostics: single plain lines, sent through the Qt logging category "hearthmark.launcher" (info level). By
// default each line goes to standard output as it is, without level or time stamp; a front end may send the
// lines elsewhere or hide them (the rules of QT_LOGGING_RULES apply too). Never pass a credential here; the
// credentials the process holds are taken out of every line all the same (see Secrets.h).
#pragma once

#include <QLoggingCategory>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(launcherLog)

namespace hm {

void logLine(std::string_view line);

// Lines kept back to be written later, in order: work that runs beside other work writes its lines when its turn
// to be reported comes. Until release() they are kept; from then on they are written at once. Used on one thread.
class HeldLines {
public:
    void write(std::string line);
    void release();

private:
    std::vector<std::string> m_held;
    bool m_released = false;
};

// Where the launcher's lines go from now on: a stream (stdout by default), or nowhere for nullptr.
void setLogStream(std::FILE* stream);
// Appends the lines to the file instead; false (and nothing changed) when it cannot be opened.
bool setLogFile(const std::filesystem::path& path);

} // namespace hm
