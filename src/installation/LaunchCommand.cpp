// SPDX-License-Identifier: MIT
#include "LaunchCommand.h"

#include "InstallationManager.h"

#include "metadata/Rule.h"

namespace hm {

namespace {

std::string substituted(std::string text, const std::map<std::string, std::string>& substitutions) {
    for (const auto& [key, replacement] : substitutions) {
        const std::string placeholder = "${" + key + "}";
        for (size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + replacement.size()))
            text.replace(at, placeholder.size(), replacement);
    }
    return text;
}

} // namespace

std::vector<std::vector<std::string>> expandArguments(const std::vector<Arguments::Argument>& entries,
                                                      const std::map<std::string, std::string>& substitutions,
                                                      const Platform& platform) {
    std::vector<std::vector<std::string>> expanded;
    for (const auto& entry : entries) {
        if (!RuleProcessor::evaluate(entry.rules, RuleProcessor::currentFeatures, platform))
            continue;
        std::vector<std::string> texts;
        for (const auto& value : entry.values)
            texts.push_back(substituted(value, substitutions));
        expanded.push_back(std::move(texts));
    }
    return expanded;
}

std::map<std::string, std::string>
InstallationManager::argumentSubstitutions(const VersionPackage& package, const std::string& classPath,
                                           const LaunchCredentials& credentials) const {
    return {
        {"auth_player_name", credentials.name},
        {"version_name", package.id},
        {"game_directory", m_gameDirectory.string()},
        {"natives_directory", nativesDirectory().relativePath()},
        {"classpath", classPath},
        {"assets_root", assetsDirectory().relativePath()},
        {"assets_index_name", package.assets},
        {"auth_uuid", credentials.id},
        {"auth_access_token", credentials.token},
        {"user_type", "usertype"},
        {"version_type", "release"},
    };
}

std::vector<std::string> InstallationManager::launchArguments(const VersionPackage& package,
                                                              const LaunchCredentials& credentials,
                                                              const Location& clientJar,
                                                              std::uint8_t memoryGigabytes) const {
    const std::string separator = m_platform.osName == "windows" ? ";" : ":";
    std::string classPath;
    for (const auto& library : m_libraryMetadata)
        classPath += library.localURL.relativePath() + separator;
    if (m_libraryMetadata.empty())
        classPath = separator;
    classPath += clientJar.relativePath();

    const auto substitutions = argumentSubstitutions(package, classPath, credentials);
    std::vector<std::string> arguments = {"-Xms1024M", "-Xmx1024M"};
    for (const auto& texts : expandArguments(package.arguments.jvm, substitutions, m_platform))
        arguments.insert(arguments.end(), texts.begin(), texts.end());
    arguments.push_back("-Xmx" + std::to_string(memoryGigabytes) + "G");
    arguments.push_back(package.mainClass);
    for (const auto& texts : expandArguments(package.arguments.game, substitutions, m_platform))
        arguments.insert(arguments.end(), texts.begin(), texts.end());
    return arguments;
}

} // namespace hm
