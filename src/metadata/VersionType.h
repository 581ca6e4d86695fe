// SPDX-License-Identifier: MIT
// Names a version: the latest release, the latest snapshot, or one version id. Stored in favourites, carried by
// launch statuses and list rows.
#pragma once

#include "foundation/Json.h"

#include <QByteArray>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hm {

class VersionType {
public:
    enum class Kind { release, snapshot, custom };

    static VersionType release() { return VersionType(Kind::release, {}); }
    static VersionType snapshot() { return VersionType(Kind::snapshot, {}); }
    static VersionType custom(std::string id) { return VersionType(Kind::custom, std::move(id)); }

    // A version as the player names it: "release" is the latest release, "snapshot" the latest snapshot, any
    // other text a version id.
    static VersionType fromName(std::string_view name);
    // The value whose keyText() is `key`; none for any other text.
    static std::optional<VersionType> fromKeyText(std::string_view key);

    Kind kind() const { return m_kind; }
    // The version id of a custom value; empty otherwise.
    const std::string& id() const { return m_id; }

    // "release_unspecified", "snapshot_unspecified" or "custom_" + id; hashing uses it.
    std::string keyText() const;

    bool operator==(const VersionType&) const = default;

    nlohmann::ordered_json toJson() const;
    static VersionType fromJson(const JsonValue& value);

private:
    VersionType(Kind kind, std::string id) : m_kind(kind), m_id(std::move(id)) {}

    Kind m_kind;
    std::string m_id;
};

// A list of version types as compact JSON text, and back. Reading throws DecodeError.
QByteArray encodeVersionTypes(const std::vector<VersionType>& types);
std::vector<VersionType> decodeVersionTypes(const QByteArray& text);

} // namespace hm

template <> struct std::hash<hm::VersionType> {
    size_t operator()(const hm::VersionType& type) const noexcept { return std::hash<std::string>()(type.keyText()); }
};
