// SPDX-License-Identifier: MIT
#include "Platform.h"

#include <array>
#include <regex>

namespace hm {

namespace {

struct Profile {
    const char* name;
    const char* osName;
    const char* arch;
    const char* bitness;
    const char* runtimeKey;
};

constexpr std::array profiles{
    Profile{"macos-arm64", "osx", "arm64", "64", "mac-os-arm64"},
    Profile{"macos-x86_64", "osx", "x86_64", "64", "mac-os"},
    Profile{"linux-x86_64", "linux", "x86_64", "64", "linux"},
    Profile{"linux-arm64", "linux", "arm64", "64", "linux-arm64"},
    Profile{"linux-x86", "linux", "x86", "32", "linux-i386"},
    Profile{"windows-x86_64", "windows", "x86_64", "64", "windows-x64"},
    Profile{"windows-arm64", "windows", "arm64", "64", "windows-arm64"},
    Profile{"windows-x86", "windows", "x86", "32", "windows-x86"},
};

const Profile* profileNamed(std::string_view name) {
    for (const auto& profile : profiles)
        if (name == profile.name)
            return &profile;
    return nullptr;
}

Platform& current() {
    static Platform platform = Platform::appleSilicon();
    return platform;
}

} // namespace

bool Platform::matchesOsName(const std::string& name) const {
    return name == osName || (osName == "osx" && name == "macos");
}

bool Platform::matchesArch(const std::string& ruleArch) const {
    // The Apple-silicon launcher has always read an "x86" condition as its own: its documents, and the JVM
    // options they give under it, are what its players run.
    if (isAppleSilicon())
        return ruleArch == "x86";
    return ruleArch == arch;
}

bool Platform::matchesOsVersion(const std::string& pattern) const {
    if (!osVersion)
        return true;
    try {
        return std::regex_search(*osVersion, std::regex(pattern, std::regex::ECMAScript));
    } catch (const std::exception&) {
        return false;
    }
}

std::string Platform::runtimeIndexKey() const {
    if (const Profile* known = profileNamed(profile))
        return known->runtimeKey;
    return profile;
}

std::string Platform::runtimeExecutable() const {
    if (osName == "osx")
        return "jre.bundle/Contents/Home/bin/java";
    if (osName == "windows")
        return "bin/javaw.exe";
    return "bin/java";
}

std::optional<Platform> Platform::fromName(std::string_view name, std::optional<std::string> osVersion) {
    const Profile* known = profileNamed(name);
    if (!known)
        return std::nullopt;
    // The Apple-silicon launcher evaluates no version condition: its documents name only old macOS releases.
    if (std::string_view(known->name) == "macos-arm64")
        osVersion.reset();
    return Platform{known->name, known->osName, std::move(osVersion), known->arch, known->bitness};
}

std::vector<std::string> Platform::knownNames() {
    std::vector<std::string> names;
    for (const auto& profile : profiles)
        names.emplace_back(profile.name);
    return names;
}

Platform Platform::appleSilicon() {
    return *fromName("macos-arm64");
}

const Platform& currentPlatform() {
    return current();
}

void setCurrentPlatform(Platform platform) {
    current() = std::move(platform);
}

} // namespace hm
