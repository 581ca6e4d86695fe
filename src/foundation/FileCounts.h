// SPDX-License-Identifier: MIT
// What a batch of files has done so far, in one vocabulary for every layer: items done (of them, those that were
// intact already) of the total, and bytes received (of them, those fetched) of those expected.
#pragma once

#include <cstdint>

namespace hm {

struct FileCounts {
    std::uint64_t itemsDone = 0, itemsPresent = 0, itemsTotal = 0;
    std::uint64_t bytesReceived = 0, bytesFetched = 0, bytesExpected = 0;

    // Nothing is known yet: no item and no byte to come.
    bool empty() const { return itemsTotal == 0 && bytesExpected == 0; }
    // Something has moved: an item ended or bytes arrived (the first report of a batch comes before).
    bool started() const { return itemsDone > 0 || bytesReceived > 0; }
    // bytesReceived / bytesExpected; items done / all items for files without bytes; 1 for an empty batch.
    double fraction() const {
        if (bytesExpected > 0)
            return double(bytesReceived) / double(bytesExpected);
        return itemsTotal > 0 ? double(itemsDone) / double(itemsTotal) : 1.0;
    }
    FileCounts& operator+=(const FileCounts& other) {
        itemsDone += other.itemsDone, itemsPresent += other.itemsPresent, itemsTotal += other.itemsTotal;
        bytesReceived += other.bytesReceived, bytesFetched += other.bytesFetched;
        bytesExpected += other.bytesExpected;
        return *this;
    }
    bool operator==(const FileCounts&) const = default;
};

} // namespace hm
