// SPDX-License-Identifier: MIT
// The JSON decoding layer: reads nlohmann values while tracking the coding path, and fails with a kind
// (type mismatch, missing key, missing value, corrupt data) and that path. Keys can be matched in snake case.
#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hm {

using Timestamp = std::chrono::sys_seconds;

// Parses an ISO 8601 internet date-time with whole seconds and a zone of Z or +hh:mm / -hh:mm.
std::optional<Timestamp> parseTimestamp(std::string_view text);
// Writes the instant in UTC with whole seconds and the designator Z.
std::string formatTimestamp(Timestamp time);

struct CodingKey {
    std::string key; // an object key, or
    int index = -1;  // an array index when >= 0
};
using CodingPath = std::vector<CodingKey>;
std::string describePath(const CodingPath& path);

class DecodeError : public std::exception {
public:
    enum class Kind { typeMismatch, keyNotFound, valueNotFound, dataCorrupted };

    DecodeError(Kind kind, CodingPath path, std::string detail);

    Kind kind() const { return m_kind; }
    const CodingPath& path() const { return m_path; }
    const std::string& detail() const { return m_detail; }
    // The full description, naming the kind and the key path; for standard output.
    const char* what() const noexcept override { return m_description.c_str(); }
    // A short readable sentence without the path; for the user.
    std::string shortDescription() const;

private:
    Kind m_kind;
    CodingPath m_path;
    std::string m_detail;
    std::string m_description;
};

// A value inside a document being decoded, with its coding path.
class JsonValue {
public:
    JsonValue(const nlohmann::json& node, bool snakeCaseKeys, CodingPath path = {});

    const CodingPath& path() const { return m_path; }
    const nlohmann::json& raw() const { return *m_node; }

    // A required member: missing is keyNotFound at this object; a null member fails when read.
    JsonValue operator[](std::string_view key) const;
    // An optional member: missing or null is absent.
    std::optional<JsonValue> optional(std::string_view key) const;

    // Optional members of a given type: missing or null is absent, another type fails.
    std::optional<std::string> optionalString(std::string_view key) const;
    std::optional<bool> optionalBool(std::string_view key) const;

    std::string string() const;
    std::int64_t int64() const;
    std::uint64_t uint64() const;
    bool boolean() const;
    Timestamp timestamp() const;
    // The value's own object, for records that check their keys; fails unless it is an object.
    void requireObject() const;

    template <typename Each> auto array(Each each) const {
        requireType(nlohmann::json::value_t::array, "an array");
        std::vector<decltype(each(std::declval<JsonValue>()))> result;
        result.reserve(m_node->size());
        for (size_t i = 0; i < m_node->size(); ++i)
            result.push_back(each(element(static_cast<int>(i))));
        return result;
    }

    // Every member of an object, keys taken as written, in key order.
    template <typename Each> void forEachMember(Each each) const {
        requireObject();
        for (auto it = m_node->begin(); it != m_node->end(); ++it)
            each(it.key(), child(it.key(), it.value()));
    }

private:
    JsonValue element(int index) const;
    JsonValue child(const std::string& key, const nlohmann::json& node) const;
    const nlohmann::json* find(std::string_view key) const;
    void requireType(nlohmann::json::value_t type, const char* name) const;
    [[noreturn]] void fail(DecodeError::Kind kind, std::string detail) const;

    const nlohmann::json* m_node;
    bool m_snakeCaseKeys;
    CodingPath m_path;
};

// The key with snake-case words joined into camel case ("client_mappings" -> "clientMappings").
std::string camelCaseFromSnakeCase(std::string_view key);

// The longest text (a value or a key) a document may hold. The parser checks as it reads, so that an oversized
// field is refused before a document is built around it and copied on into names, paths and messages.
constexpr size_t maximumJsonText = 1 << 20;

// Parses the bytes as JSON; invalid JSON, or a text past maxText bytes, is a dataCorrupted failure at the root.
nlohmann::json parseJson(const QByteArray& bytes, size_t maxText = maximumJsonText);

template <typename Decode>
auto decodeJson(const QByteArray& bytes, bool snakeCaseKeys, Decode decode, size_t maxText = maximumJsonText) {
    const nlohmann::json document = parseJson(bytes, maxText);
    return decode(JsonValue(document, snakeCaseKeys));
}

} // namespace hm
