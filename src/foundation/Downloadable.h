// SPDX-License-Identifier: MIT
// The views through which metadata records expose their source: a URL, an expected SHA-1 digest and, where
// known, a size. Records satisfy them through fields of those names.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>

namespace hm {

template <typename T>
concept Downloadable = requires(const T& record) {
    { record.url } -> std::convertible_to<std::string>;
    { record.sha1 } -> std::convertible_to<std::string>;
};

template <typename T>
concept SizedDownloadable = Downloadable<T> && requires(const T& record) {
    { record.size } -> std::convertible_to<std::uint64_t>;
};

template <typename T>
concept DownloadableAllModifiable = SizedDownloadable<T> && requires(T& record) {
    record.url = std::string();
    record.size = std::uint64_t();
    record.sha1 = std::string();
};

// A record's source, copied out of it.
struct Source {
    std::string url;
    std::string sha1;
    std::uint64_t size = 0;

    bool operator==(const Source&) const = default;

    template <Downloadable T> static Source of(const T& record) {
        Source source{record.url, record.sha1, 0};
        if constexpr (SizedDownloadable<T>)
            source.size = record.size;
        return source;
    }
};

} // namespace hm
