// SPDX-License-Identifier: MIT
#include "VersionType.h"

namespace hm {

// Converts a VersionType between its value, the name a player gives, a flat key text and JSON.
// Release and snapshot carry no data, so just a custom value brings its id into the key or the
// JSON. Each written form has a reader that must change with it: keyText with fromKeyText, toJson
// with fromJson, while the two list functions apply the JSON pair to whole arrays.
std::string VersionType::keyText() const {
    switch (m_kind) {
    case Kind::release:
        return "release_unspecified";
    case Kind::snapshot:
        return "snapshot_unspecified";
    case Kind::custom:
        break;
    }
    return "custom_" + m_id;
}

// Matching is exact and case-sensitive, so "Release" becomes a custom id.
VersionType VersionType::fromName(std::string_view name) {
    if (name == "release")
        return release();
    if (name == "snapshot")
        return snapshot();
    return custom(std::string(name));
}

std::optional<VersionType> VersionType::fromKeyText(std::string_view key) {
    if (key == release().keyText())
        return release();
    if (key == snapshot().keyText())
        return snapshot();
    // "custom_1.20.1" gives the id 1.20.1; "custom_" alone gives a custom value with an empty id.
    if (constexpr std::string_view prefix = "custom_"; key.starts_with(prefix))
        return custom(std::string(key.substr(prefix.size())));
    return std::nullopt;
}

nlohmann::ordered_json VersionType::toJson() const {
    switch (m_kind) {
    case Kind::release:
        return {{"release", nlohmann::ordered_json::object()}};
    case Kind::snapshot:
        return {{"snapshot", nlohmann::ordered_json::object()}};
    case Kind::custom:
        break;
    }
    // The id 1.20.1 is written as {"custom":{"_0":"1.20.1"}}, and fromJson reads it back from
    // "_0".
    return {{"custom", {{"_0", m_id}}}};
}

VersionType VersionType::fromJson(const JsonValue& value) {
    value.requireObject();
    // A key that is present counts, whatever its value: {"release":null,"custom":{...}} has two keys.
    auto member = [&](const char* key) -> std::optional<JsonValue> {
        if (!value.raw().contains(key))
            return std::nullopt;
        return value[key];
    };
    const auto release = member("release");
    const auto snapshot = member("snapshot");
    const auto custom = member("custom");
    // Keys other than these three are not counted, so they neither satisfy nor break the rule of
    // one.
    const int recognised = int(release.has_value()) + int(snapshot.has_value()) + int(custom.has_value());
    if (recognised != 1)
        throw DecodeError(DecodeError::Kind::typeMismatch, value.path(), "Invalid number of keys found, expected one.");
    if (release) {
        // The value must be an object, but its content is not looked at.
        release->requireObject();
        return VersionType::release();
    }
    if (snapshot) {
        snapshot->requireObject();
        return VersionType::snapshot();
    }
    custom->requireObject();
    return VersionType::custom((*custom)["_0"].string());
}

QByteArray encodeVersionTypes(const std::vector<VersionType>& types) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& type : types)
        array.push_back(type.toJson());
    return QByteArray::fromStdString(array.dump());
}

std::vector<VersionType> decodeVersionTypes(const QByteArray& text) {
    return decodeJson(text, false, [](const JsonValue& root) { return root.array(&VersionType::fromJson); });
}

} // namespace hm
