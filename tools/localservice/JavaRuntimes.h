// SPDX-License-Identifier: MIT
// The demo data set's Java runtime index, in the game vendor's format: per platform and component a manifest of the
// files of a JDK on this machine, in the layout of that platform's runtimes, served from the data set.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hm::tools {

// Where the index is served, below the service's origin.
inline constexpr const char* runtimeIndexPath = "/runtime/all.json";

struct JavaHome {
    std::filesystem::path path; // canonical
    std::string name;           // its folder's name, which names its runtime in the data set
    int major = 0;
    std::string version;  // JAVA_VERSION of its release file, e.g. "17.0.15"
    std::string released; // JAVA_VERSION_DATE of its release file, as an internet date-time
};

// The JDKs at the paths, each once, leaving out those without bin/java or a release file that names its version.
std::vector<JavaHome> describeJavaHomes(const std::vector<std::filesystem::path>& paths);
// The preferred JDK first, then the other folders beside it (in its parent folder), in name order.
std::vector<std::filesystem::path> findJavaHomes(const std::filesystem::path& preferred);

// Writes runtime/ below the data set's files/: all.json after the vendor's index (its platforms, its components
// and where each is available), each available component pointed at the JDK with the smallest major version at
// least the component's (left out where every JDK is older); per JDK a manifest in the Linux, macOS and Windows
// layouts; and the files they name: links to the JDK's own files, copies of what its links outside it point at.
// Throws std::runtime_error.
void writeRuntimeIndex(const std::filesystem::path& files, const std::filesystem::path& vendorIndex,
                       const std::vector<JavaHome>& homes);

// Throws std::runtime_error when a JDK that the data set's runtime index was made from has changed since (a newer
// package): its manifests would name digests its files no longer have.
void checkRuntimeSources(const std::filesystem::path& files);

} // namespace hm::tools
