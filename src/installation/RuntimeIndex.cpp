// SPDX-License-Identifier: MIT
#include "RuntimeIndex.h"

#include "foundation/Json.h"
#include "foundation/Location.h"

#include <algorithm>
#include <functional>

namespace hm {

namespace {

Source sourceOf(const JsonValue& value) {
    return {value["url"].string(), value["sha1"].string(), value["size"].uint64()};
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i)
        path += (i ? "/" : "") + parts[i];
    return path;
}

} // namespace

std::optional<RuntimeIndex::Entry> RuntimeIndex::find(const std::string& platformKey,
                                                      const std::string& component) const {
    const auto platform = platforms.find(platformKey);
    if (platform == platforms.end())
        return std::nullopt;
    const auto entry = platform->second.find(component);
    return entry == platform->second.end() ? std::nullopt : entry->second;
}

RuntimeIndex RuntimeIndex::decode(const QByteArray& bytes) {
    return decodeJson(bytes, false, [](const JsonValue& root) {
        RuntimeIndex index;
        root.forEachMember([&](const std::string& platform, const JsonValue& components) {
            auto& entries = index.platforms[platform];
            components.forEachMember([&](const std::string& component, const JsonValue& list) {
                std::vector<JsonValue> builds = list.array([](const JsonValue& build) { return build; });
                std::optional<Entry> first;
                if (!builds.empty()) {
                    const JsonValue& build = builds.front();
                    const JsonValue version = build["version"];
                    first = Entry{sourceOf(build["manifest"]), version["name"].string(),
                                  version.optionalString("released").value_or("")};
                }
                entries[component] = std::move(first);
            });
        });
        return index;
    });
}

RuntimeManifest RuntimeManifest::decode(const QByteArray& bytes) {
    return decodeJson(bytes, false, [](const JsonValue& root) {
        RuntimeManifest manifest;
        root["files"].forEachMember([&](const std::string& path, const JsonValue& entry) {
            if (!isContainedRelativePath(path))
                throw DecodeError(DecodeError::Kind::dataCorrupted, entry.path(),
                                  "A runtime path that leaves its folder: " + path);
            Item item;
            item.path = path;
            const JsonValue type = entry["type"];
            const std::string kind = type.string();
            if (kind == "directory") {
                item.type = Item::Type::directory;
            } else if (kind == "file") {
                item.type = Item::Type::file;
                item.executable = entry.optionalBool("executable").value_or(false);
                item.raw = sourceOf(entry["downloads"]["raw"]);
            } else if (kind == "link") {
                item.type = Item::Type::link;
                const JsonValue target = entry["target"];
                item.target = target.string();
                if (item.target.empty() || item.target.front() == '/' ||
                    item.target.find_first_of(std::string("\\\0", 2)) != std::string::npos)
                    throw DecodeError(DecodeError::Kind::dataCorrupted, target.path(),
                                      "A link target that is not a relative path: " + item.target);
            } else {
                throw DecodeError(DecodeError::Kind::dataCorrupted, type.path(), "Unknown runtime file type " + kind);
            }
            manifest.items.push_back(std::move(item));
        });
        return manifest;
    });
}

std::optional<std::string> RuntimeManifest::treeProblem() const {
    std::map<std::string, const Item*> byPath;
    for (const auto& item : items)
        byPath[item.path] = &item;
    for (const auto& item : items) {
        const auto parts = components(item.path);
        for (size_t depth = 1; depth < parts.size(); ++depth) {
            const auto above = byPath.find(joined(parts, depth));
            if (above != byPath.end() && above->second->type != Item::Type::directory)
                return "\"" + item.path + "\" lies below \"" + above->first + "\", which is not a folder";
        }
    }
    // Resolves a link as the system will once the tree is in place; every step must stay inside.
    std::function<bool(std::vector<std::string>&, const std::string&, int&)> resolve =
        [&](std::vector<std::string>& at, const std::string& target, int& hops) {
            for (const auto& part : components(target)) {
                if (part.empty() || part == ".")
                    continue;
                if (part == "..") {
                    if (at.empty())
                        return false;
                    at.pop_back();
                    continue;
                }
                at.push_back(part);
                const auto link = byPath.find(joined(at, at.size()));
                if (link == byPath.end() || link->second->type != Item::Type::link)
                    continue;
                if (++hops > 40)
                    return false;
                at.pop_back();
                if (!resolve(at, link->second->target, hops))
                    return false;
            }
            return true;
        };
    for (const auto& item : items) {
        if (item.type != Item::Type::link)
            continue;
        auto at = components(item.path);
        at.pop_back();
        int hops = 0;
        if (!resolve(at, item.target, hops))
            return "the link \"" + item.path + "\" points outside the runtime's folder (" + item.target + ")";
    }
    return std::nullopt;
}

} // namespace hm
