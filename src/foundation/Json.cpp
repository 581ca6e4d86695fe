// SPDX-License-Identifier: MIT
#include "Json.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace hm {

namespace {

int digits(std::string_view text, size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

const char* kindName(DecodeError::Kind kind) {
    switch (kind) {
    case DecodeError::Kind::typeMismatch:
        return "typeMismatch";
    case DecodeError::Kind::keyNotFound:
        return "keyNotFound";
    case DecodeError::Kind::valueNotFound:
        return "valueNotFound";
    case DecodeError::Kind::dataCorrupted:
        return "dataCorrupted";
    }
    return "";
}

const char* typeName(const nlohmann::json& node) {
    switch (node.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::object:
        return "an object";
    case nlohmann::json::value_t::array:
        return "an array";
    case nlohmann::json::value_t::string:
        return "a string";
    case nlohmann::json::value_t::boolean:
        return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        return "a number";
    default:
        return "something else";
    }
}

} // namespace

std::optional<Timestamp> parseTimestamp(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS then Z or ±HH:MM
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok())
        return std::nullopt;
    int offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != 'Z')
            return std::nullopt;
    } else {
        const char sign = text[19];
        const int offsetHours = digits(text, 20, 2), offsetMinutes = digits(text, 23, 2);
        if ((sign != '+' && sign != '-') || text[22] != ':' || offsetHours < 0 || offsetMinutes < 0 ||
            offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (sign == '+' ? 1 : -1);
    }
    const auto local = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                       std::chrono::seconds(second);
    return std::chrono::time_point_cast<std::chrono::seconds>(local - std::chrono::seconds(offsetSeconds));
}

std::string formatTimestamp(Timestamp time) {
    const auto days = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date(days);
    const std::chrono::hh_mm_ss clock(time - days);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::string describePath(const CodingPath& path) {
    if (path.empty())
        return "(document root)";
    std::string text;
    for (const auto& key : path) {
        if (key.index >= 0) {
            text += "[" + std::to_string(key.index) + "]";
        } else {
            if (!text.empty())
                text += ".";
            text += key.key;
        }
    }
    return text;
}

DecodeError::DecodeError(Kind kind, CodingPath path, std::string detail)
    : m_kind(kind), m_path(std::move(path)), m_detail(std::move(detail)) {
    m_description = std::string(kindName(m_kind)) + " at " + describePath(m_path) + ": " + m_detail;
}

std::string DecodeError::shortDescription() const {
    switch (m_kind) {
    case Kind::keyNotFound:
    case Kind::valueNotFound:
        return "The data couldn\u2019t be read because it is missing.";
    case Kind::typeMismatch:
    case Kind::dataCorrupted:
        break;
    }
    return "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
}

std::string camelCaseFromSnakeCase(std::string_view key) {
    if (key.find('_') == std::string_view::npos)
        return std::string(key);
    // Leading and trailing underscores are kept; inner runs join the words.
    const size_t first = key.find_first_not_of('_');
    if (first == std::string_view::npos)
        return std::string(key);
    const size_t last = key.find_last_not_of('_');
    std::string result(key.substr(0, first));
    bool capitalizeNext = false;
    bool inner = false;
    for (size_t i = first; i <= last; ++i) {
        const char c = key[i];
        if (c == '_') {
            capitalizeNext = true;
            inner = true;
            continue;
        }
        result += capitalizeNext ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        capitalizeNext = false;
    }
    if (!inner)
        return std::string(key);
    result += key.substr(last + 1);
    return result;
}

namespace {

// nlohmann's own tree builder, with every text checked as the parser hands it over (its callback parser would do,
// but it searches an object's members at the end of each member object: quadratic in a large object).
class BoundedTreeBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
public:
    BoundedTreeBuilder(nlohmann::json& root, size_t maxText) : json_sax_dom_parser(root, true), m_maxText(maxText) {}

    bool string(std::string& value) {
        check(value);
        return json_sax_dom_parser::string(value);
    }
    bool key(std::string& value) {
        check(value);
        return json_sax_dom_parser::key(value);
    }

private:
    void check(const std::string& text) const {
        if (text.size() > m_maxText)
            throw DecodeError(DecodeError::Kind::dataCorrupted, {},
                              "The document holds a text of " + std::to_string(text.size()) + " bytes; at most " +
                                  std::to_string(m_maxText) + " are allowed.");
    }

    size_t m_maxText;
};

} // namespace

nlohmann::json parseJson(const QByteArray& bytes, size_t maxText) {
    nlohmann::json document;
    BoundedTreeBuilder builder(document, maxText);
    try {
        nlohmann::json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &builder);
    } catch (const nlohmann::json::exception& e) {
        throw DecodeError(DecodeError::Kind::dataCorrupted, {},
                          std::string("The given data was not valid JSON. ") + e.what());
    }
    return document;
}

JsonValue::JsonValue(const nlohmann::json& node, bool snakeCaseKeys, CodingPath path)
    : m_node(&node), m_snakeCaseKeys(snakeCaseKeys), m_path(std::move(path)) {}

void JsonValue::fail(DecodeError::Kind kind, std::string detail) const {
    throw DecodeError(kind, m_path, std::move(detail));
}

void JsonValue::requireType(nlohmann::json::value_t type, const char* name) const {
    if (m_node->type() == type)
        return;
    if (m_node->is_null())
        fail(DecodeError::Kind::valueNotFound, std::string("Expected ") + name + " but found null instead.");
    fail(DecodeError::Kind::typeMismatch,
         std::string("Expected ") + name + " but found " + typeName(*m_node) + " instead.");
}

void JsonValue::requireObject() const {
    requireType(nlohmann::json::value_t::object, "an object");
}

const nlohmann::json* JsonValue::find(std::string_view key) const {
    requireObject();
    if (!m_snakeCaseKeys) {
        const auto it = m_node->find(key);
        return it == m_node->end() ? nullptr : &*it;
    }
    for (auto it = m_node->begin(); it != m_node->end(); ++it)
        if (camelCaseFromSnakeCase(it.key()) == key)
            return &*it;
    return nullptr;
}

JsonValue JsonValue::child(const std::string& key, const nlohmann::json& node) const {
    CodingPath path = m_path;
    path.push_back({key, -1});
    return JsonValue(node, m_snakeCaseKeys, std::move(path));
}

JsonValue JsonValue::element(int index) const {
    CodingPath path = m_path;
    path.push_back({{}, index});
    return JsonValue((*m_node)[static_cast<size_t>(index)], m_snakeCaseKeys, std::move(path));
}

JsonValue JsonValue::operator[](std::string_view key) const {
    const nlohmann::json* member = find(key);
    if (!member)
        fail(DecodeError::Kind::keyNotFound, "No value associated with key \"" + std::string(key) + "\".");
    return child(std::string(key), *member);
}

std::optional<JsonValue> JsonValue::optional(std::string_view key) const {
    const nlohmann::json* member = find(key);
    if (!member || member->is_null())
        return std::nullopt;
    return child(std::string(key), *member);
}

std::optional<std::string> JsonValue::optionalString(std::string_view key) const {
    const auto value = optional(key);
    return value ? std::optional(value->string()) : std::nullopt;
}

std::optional<bool> JsonValue::optionalBool(std::string_view key) const {
    const auto value = optional(key);
    return value ? std::optional(value->boolean()) : std::nullopt;
}

std::string JsonValue::string() const {
    requireType(nlohmann::json::value_t::string, "a string");
    return m_node->get_ref<const std::string&>();
}

bool JsonValue::boolean() const {
    requireType(nlohmann::json::value_t::boolean, "a boolean");
    return m_node->get<bool>();
}

std::int64_t JsonValue::int64() const {
    if (m_node->is_number_integer() && !m_node->is_number_unsigned())
        return m_node->get<std::int64_t>();
    if (m_node->is_number_unsigned()) {
        const auto value = m_node->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(value);
    } else if (m_node->is_number_float()) {
        const double value = m_node->get<double>();
        if (std::trunc(value) == value && value >= -9.2233720368547758e18 && value < 9.2233720368547758e18)
            return static_cast<std::int64_t>(value);
    } else {
        requireType(nlohmann::json::value_t::number_integer, "a number");
    }
    fail(DecodeError::Kind::dataCorrupted, "Parsed JSON number " + m_node->dump() + " does not fit in Int64.");
}

std::uint64_t JsonValue::uint64() const {
    if (m_node->is_number_unsigned())
        return m_node->get<std::uint64_t>();
    if (m_node->is_number_float()) {
        const double value = m_node->get<double>();
        if (std::trunc(value) == value && value >= 0 && value < 1.8446744073709552e19)
            return static_cast<std::uint64_t>(value);
    } else if (!m_node->is_number_integer()) {
        requireType(nlohmann::json::value_t::number_unsigned, "a number");
    }
    fail(DecodeError::Kind::dataCorrupted, "Parsed JSON number " + m_node->dump() + " does not fit in UInt64.");
}

Timestamp JsonValue::timestamp() const {
    const auto parsed = parseTimestamp(string());
    if (!parsed)
        fail(DecodeError::Kind::dataCorrupted, "Expected date string to be ISO8601-formatted.");
    return *parsed;
}

} // namespace hm
