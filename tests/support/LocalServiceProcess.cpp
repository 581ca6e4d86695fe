// SPDX-License-Identifier: MIT
#include "LocalServiceProcess.h"

#include "TestEnvironment.h"

#include <csignal>
#include <fstream>
#include <stdexcept>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace hm::test {

void LocalServiceProcess::generate(const std::filesystem::path& data) {
    if (std::filesystem::exists(data / "api/manifest.json"))
        return;
    QProcess generator;
    generator.setProcessChannelMode(QProcess::MergedChannels);
    // A sample of the versions: each test starts its own service, which then loads a few documents, not 907.
    generator.start(HEARTHMARK_LOCALSERVICE, {"--generate", QString::fromStdString(data.string()), "--sample"});
    if (!generator.waitForFinished(180000) || generator.exitCode() != 0)
        throw std::runtime_error("generating the data set failed: " + generator.readAll().toStdString());
}

std::filesystem::path LocalServiceProcess::sharedDataSet() {
    static const TempDir folder;
    static const bool generated = (generate(folder.path()), true);
    (void)generated;
    return folder.path();
}

LocalServiceProcess::LocalServiceProcess(const std::filesystem::path& data, const QStringList& extraArguments)
    : m_log(data / ("requests-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".log")) {
    QStringList arguments = {"--data",        QString::fromStdString(data.string()), "--port", "0",
                             "--request-log", QString::fromStdString(m_log.string())};
    arguments << extraArguments;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef __linux__
    // A test process that is killed (a timeout, Ctrl+C) takes its service with it rather than leaving it behind.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    m_process.start(HEARTHMARK_LOCALSERVICE, arguments);
    if (!m_process.waitForStarted(10000))
        throw std::runtime_error("hearthmark-localservice did not start");
    while (m_base.empty()) {
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(30000))
            throw std::runtime_error("hearthmark-localservice printed no address");
        const std::string line = m_process.readLine().trimmed().toStdString();
        const std::string prefix = "Listening on ";
        const std::string index = "Java runtime index at ";
        if (line.rfind(index, 0) == 0)
            m_runtimeIndex = line.substr(index.size());
        if (line.rfind(prefix, 0) == 0)
            m_base = line.substr(prefix.size(), line.size() - prefix.size() - std::string("/api").size());
    }
}

LocalServiceProcess::~LocalServiceProcess() {
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

std::vector<std::string> LocalServiceProcess::requests() const {
    std::vector<std::string> paths;
    std::ifstream in(m_log);
    for (std::string line; std::getline(in, line);)
        paths.push_back(line);
    return paths;
}

void LocalServiceProcess::clearRequests() {
    std::filesystem::remove(m_log);
}

} // namespace hm::test
