// SPDX-License-Identifier: MIT
// Runs hearthmark-localservice as a child process on a data set, for end-to-end tests.
#pragma once

#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <string>
#include <vector>

namespace hm::test {

class LocalServiceProcess {
public:
    // Writes a demo data set into the folder (once per folder).
    static void generate(const std::filesystem::path& data);
    // A demo data set generated on first use, shared by the tests of the process and removed at its end.
    static std::filesystem::path sharedDataSet();

    LocalServiceProcess(const std::filesystem::path& data, const QStringList& extraArguments = {});
    ~LocalServiceProcess();

    const std::string& base() const { return m_base; } // "http://127.0.0.1:<port>"
    std::string apiURL() const { return m_base + "/api"; }
    // The Java runtime index the service printed; empty for a data set without one.
    const std::string& runtimeIndexURL() const { return m_runtimeIndex; }
    // Paths requested since the start or the last clearRequests().
    std::vector<std::string> requests() const;
    void clearRequests();

private:
    QProcess m_process;
    std::filesystem::path m_log;
    std::string m_base;
    std::string m_runtimeIndex;
};

} // namespace hm::test
