// SPDX-License-Identifier: MIT
// Brings a batch of files up to date at once: items are handed to the HTTP client a few hundred ahead of what
// it runs (the client bounds that), finished bytes are counted against the batch total, and the first failure
// stops the batch.
#pragma once

#include "foundation/Downloadable.h"
#include "foundation/HttpClient.h"
#include "foundation/Location.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hm {

class DownloadManager {
public:
    struct DownloadRequest {
        Source source;
        Location destinationURL;
        bool operator==(const DownloadRequest&) const = default;
    };
    using ProgressHandler = std::function<void(double)>;

    explicit DownloadManager(std::vector<DownloadRequest> batch, std::optional<std::string> batchName = std::nullopt);

    // Runs every item; the handler receives currentTotal / totalSize after each finished item, on the thread
    // that awaits. The first failure cancels what still runs, waits for it, and is reported as a networkError
    // with the failure's generic description. Items naming one destination are fetched once. Cancelling the
    // token stops the batch with Cancelled.
    QCoro::Task<void> download(ProgressHandler progress = {}, CancelToken token = {});

    // Counts and bytes, for front ends that show more than a fraction.
    struct BatchProgress {
        std::string name; // the batch name, empty for an unnamed batch
        size_t finishedItems = 0;
        size_t totalItems = 0;
        std::uint64_t finishedBytes = 0;
        std::uint64_t totalBytes = 0;
    };
    // Called on the awaiting thread when any batch of the process starts and after each finished item; one
    // observer per process, set before the batches run (empty for none).
    static void setObserver(std::function<void(const BatchProgress&)> observer);
    std::uint64_t totalSize() const { return m_totalSize; }
    std::uint64_t currentTotal() const { return m_currentTotal; }

private:
    std::vector<DownloadRequest> m_batch;
    std::optional<std::string> m_batchName;
    std::uint64_t m_totalSize = 0;
    std::uint64_t m_currentTotal = 0;
};

} // namespace hm
