// SPDX-License-Identifier: MIT
// The version document: main class, argument entries, asset index, downloads, libraries with their natives and
// rules, logging and Java version. Read from the vendor's JSON (snake-case keys accepted) and written back in
// camel case, fields in declaration order.
#pragma once

#include "Arguments.h"
#include "Rule.h"
#include "foundation/Json.h"

#include <QByteArray>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hm {

struct VersionPackage {
    enum class ReleaseType { release, snapshot, pending };

    struct AssetIndex {
        std::string id;
        std::string sha1;
        std::uint64_t size = 0;
        std::uint64_t totalSize = 0;
        std::string url;
        bool operator==(const AssetIndex&) const = default;
    };

    struct Downloads {
        struct Download {
            std::string sha1;
            std::uint64_t size = 0;
            std::string url;
            bool operator==(const Download&) const = default;
        };
        Download client;
        std::optional<Download> clientMappings;
        Download server;
        std::optional<Download> serverMappings;
        bool operator==(const Downloads&) const = default;
    };

    struct Library {
        struct Download {
            struct Artifact {
                std::string path; // below the libraries directory
                std::string sha1;
                std::uint64_t size = 0;
                std::string url;
                // Set by the ARM patch on a record it pointed at another source; not part of the document.
                bool replaced = false;
                bool operator==(const Artifact&) const = default;
            };
            std::optional<Artifact> artifact;
            std::optional<std::map<std::string, Artifact>> classifiers;
            bool operator==(const Download&) const = default;
        };
        struct Natives {
            std::optional<std::string> linux;
            std::optional<std::string> osx;
            std::optional<std::string> windows;
            bool operator==(const Natives&) const = default;
        };

        std::string name; // group:artifact:version[:classifier]
        Download downloads;
        std::optional<Natives> natives;
        std::optional<std::vector<Rule>> rules;
        bool operator==(const Library&) const = default;
    };

    struct Logging {
        struct Client {
            struct File {
                std::string id;
                std::string sha1;
                std::uint64_t size = 0;
                std::string url;
                bool operator==(const File&) const = default;
            };
            std::string argument;
            File file;
            std::string type;
            bool operator==(const Client&) const = default;
        };
        Client client;
        bool operator==(const Logging&) const = default;
    };

    struct JavaVersion {
        std::string component;
        std::int64_t majorVersion = 0;
        bool operator==(const JavaVersion&) const = default;
    };

    std::string id;
    std::int64_t complianceLevel = 0;
    std::string mainClass;
    std::uint64_t minimumLauncherVersion = 0;
    Timestamp releaseTime;
    Timestamp time;
    ReleaseType type = ReleaseType::release;
    Arguments arguments;
    AssetIndex assetIndex;
    std::string assets;
    Downloads downloads;
    std::vector<Library> libraries;
    Logging logging;
    std::optional<JavaVersion> javaVersion;

    bool operator==(const VersionPackage&) const = default;

    // A document that cannot be read is a decodingError with a short message; the full description, with the
    // failing key path, goes to standard output.
    static VersionPackage decode(const QByteArray& bytes);
    // The same, freeing the text once it is parsed: a huge document is not held beside its tree.
    static VersionPackage decode(QByteArray&& bytes);
    // The writing form; an encodingError if the value cannot be written.
    static QByteArray encode(const VersionPackage& package);
    // The document's "minimumLauncherVersion" alone, read without decoding the rest, so that a document of a
    // format older than the launcher reads can still be told apart; absent when the bytes do not carry one.
    static std::optional<std::uint64_t> peekMinimumLauncherVersion(const QByteArray& bytes);
};

} // namespace hm
