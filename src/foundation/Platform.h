// SPDX-License-Identifier: MIT
// The platform the launcher plays on, as the vendor's documents name it: the os and arch their rules compare
// with, the bitness a natives classifier's ${arch} stands for, and where its Java runtime comes from. One value
// for the process, installed at start; until then (and in tests that set none) it is Apple-silicon macOS.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hm {

struct Platform {
    std::string profile; // its name: "macos-arm64", "linux-x86_64", ...
    std::string osName;  // as the rules spell it: "osx", "linux", "windows"
    // The system's version, for a rule's version pattern; absent: version conditions are not evaluated.
    std::optional<std::string> osVersion;
    std::string arch;    // as the rules spell os.arch: "x86" for 32-bit x86, "x86_64", "arm64"
    std::string bitness; // what ${arch} in a natives classifier stands for: "64" or "32"

    bool operator==(const Platform&) const = default;

    // The platform the launcher service's ARM patch and Java bundles are made for.
    bool isAppleSilicon() const { return profile == "macos-arm64"; }

    // Rule conditions: the os name ("macos" is read as "osx"), the arch and the version pattern (searched in
    // the version; a pattern that is not a valid one matches nothing).
    bool matchesOsName(const std::string& name) const;
    bool matchesArch(const std::string& ruleArch) const;
    bool matchesOsVersion(const std::string& pattern) const;

    // The key of its runtimes in the vendor's Java runtime index ("linux", "mac-os-arm64", "windows-x64", ...);
    // a key the index may lack (linux-arm64) is still named, so that a failure can say what was looked for.
    std::string runtimeIndexKey() const;
    // The Java executable inside a runtime installed from that index, relative to its folder.
    std::string runtimeExecutable() const;

    // A known profile by name; nothing for any other text. `osVersion` goes with it.
    static std::optional<Platform> fromName(std::string_view name, std::optional<std::string> osVersion = {});
    static std::vector<std::string> knownNames();
    static Platform appleSilicon();
};

// The process's platform (Apple silicon until one is installed).
const Platform& currentPlatform();
// Installs the process's platform: once at start, before anything reads it (tests swap it while nothing runs).
void setCurrentPlatform(Platform platform);

} // namespace hm
