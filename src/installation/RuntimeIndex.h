// SPDX-License-Identifier: MIT
// The game vendor's Java runtimes: its index (per platform key and component, the manifest of the current
// build) and a build's manifest (every file, folder and link of the runtime's tree).
#pragma once

#include "foundation/Downloadable.h"

#include <QByteArray>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hm {

struct RuntimeIndex {
    struct Entry {
        Source manifest;         // sha1, size, url
        std::string versionName; // "17.0.15"
        std::string released;
        bool operator==(const Entry&) const = default;
    };
    // Platform key ("linux", "mac-os-arm64", ...) to component ("java-runtime-gamma", ...) to its first entry;
    // a component whose list is empty has none.
    std::map<std::string, std::map<std::string, std::optional<Entry>>> platforms;

    // The entry of the component for the platform key, if the index has one.
    std::optional<Entry> find(const std::string& platformKey, const std::string& component) const;

    static RuntimeIndex decode(const QByteArray& bytes);
};

struct RuntimeManifest {
    struct Item {
        enum class Type { directory, file, link };
        std::string path; // relative to the runtime's folder
        Type type = Type::file;
        bool executable = false; // files
        Source raw;              // files: where the bytes come from and their digest
        std::string target;      // links: as written, relative to the link's folder
        bool operator==(const Item&) const = default;
    };
    std::vector<Item> items; // in path order

    // Throws a DecodeError for anything that is not a manifest: a path that would leave the runtime's folder,
    // an unknown type, a file without its raw download.
    static RuntimeManifest decode(const QByteArray& bytes);

    // The first reason the tree cannot be laid out inside its folder, or nothing: an item below a file or a
    // link, or a link that resolves (through the manifest's other links) outside the folder.
    std::optional<std::string> treeProblem() const;
};

} // namespace hm
