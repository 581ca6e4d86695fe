// SPDX-License-Identifier: MIT
#include "HttpDate.h"

#include <array>
#include <cctype>

namespace hm {

namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> shortDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> longDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                      "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the text left to right; every step fails the whole parse by returning false.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool literal(std::string_view expected) {
        if (!m_text.substr(m_at).starts_with(expected))
            return false;
        m_at += expected.size();
        return true;
    }
    // Exactly `count` digits.
    bool digits(int count, int& value) {
        value = 0;
        for (int read = 0; read < count; ++read) {
            if (m_at >= m_text.size() || !std::isdigit(static_cast<unsigned char>(m_text[m_at])))
                return false;
            value = value * 10 + (m_text[m_at++] - '0');
        }
        return true;
    }
    template <size_t N> bool oneOf(const std::array<std::string_view, N>& names, int& index) {
        for (size_t i = 0; i < N; ++i)
            if (literal(names[i])) {
                index = static_cast<int>(i);
                return true;
            }
        return false;
    }
    bool atEnd() const { return m_at == m_text.size(); }

private:
    std::string_view m_text;
    size_t m_at = 0;
};

std::optional<system_clock::time_point> instant(int y, int month, int d, int h, int m, int s) {
    const year_month_day date{year(y), std::chrono::month(static_cast<unsigned>(month + 1)),
                              day(static_cast<unsigned>(d))};
    if (!date.ok() || h > 23 || m > 59 || s > 60) // 60: a leap second
        return std::nullopt;
    return sys_days(date) + hours(h) + minutes(m) + seconds(s);
}

bool timeOfDay(Reader& r, int& h, int& m, int& s) {
    return r.digits(2, h) && r.literal(":") && r.digits(2, m) && r.literal(":") && r.digits(2, s);
}

} // namespace

std::optional<system_clock::time_point> parseHttpDate(std::string_view text, system_clock::time_point now) {
    int weekday = 0, d = 0, month = 0, y = 0, h = 0, m = 0, s = 0;
    {
        Reader r(text); // IMF-fixdate
        if (r.oneOf(shortDays, weekday) && r.literal(", ") && r.digits(2, d) && r.literal(" ") &&
            r.oneOf(monthNames, month) && r.literal(" ") && r.digits(4, y) && r.literal(" ") && timeOfDay(r, h, m, s) &&
            r.literal(" GMT") && r.atEnd())
            return instant(y, month, d, h, m, s);
    }
    {
        Reader r(text); // RFC 850
        if (r.oneOf(longDays, weekday) && r.literal(", ") && r.digits(2, d) && r.literal("-") &&
            r.oneOf(monthNames, month) && r.literal("-") && r.digits(2, y) && r.literal(" ") && timeOfDay(r, h, m, s) &&
            r.literal(" GMT") && r.atEnd()) {
            const int thisYear = static_cast<int>(year_month_day(floor<days>(now)).year());
            int full = thisYear - thisYear % 100 + y;
            if (full > thisYear + 50)
                full -= 100;
            return instant(full, month, d, h, m, s);
        }
    }
    {
        Reader r(text); // asctime: the day is space-padded to two characters
        if (r.oneOf(shortDays, weekday) && r.literal(" ") && r.oneOf(monthNames, month) && r.literal(" ") &&
            (r.literal(" ") ? r.digits(1, d) : r.digits(2, d)) && r.literal(" ") && timeOfDay(r, h, m, s) &&
            r.literal(" ") && r.digits(4, y) && r.atEnd())
            return instant(y, month, d, h, m, s);
    }
    return std::nullopt;
}

} // namespace hm
