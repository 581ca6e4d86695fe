// SPDX-License-Identifier: MIT
// Bytes for the benchmarks' data sets: random, so that nothing along the way can compress them.
#pragma once

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <random>

namespace hm::bench {

inline QByteArray randomBytes(std::mt19937_64& random, size_t size) {
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    for (size_t i = 0; i < size; i += 8) {
        const auto word = random();
        std::memcpy(bytes.data() + i, &word, std::min<size_t>(8, size - i));
    }
    return bytes;
}

} // namespace hm::bench
