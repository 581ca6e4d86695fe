// SPDX-License-Identifier: MIT
// Brings a batch of files up to date at once: items are handed to the HTTP client a few hundred ahead of what
// it runs (the client bounds that), in a mix of sizes, so that the long transfers overlap the many short ones;
// finished bytes (and the bytes of large files as they arrive) are counted against the batch total, and the
// first failure stops the batch.
#pragma once

#include "foundation/Downloadable.h"
#include "foundation/HttpClient.h"
#include "foundation/Location.h"
#include "foundation/Log.h"

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace hm {

class DownloadManager {
public:
    struct DownloadRequest {
        Source source;
        Location destinationURL;
        bool operator==(const DownloadRequest&) const = default;
    };
    // Counts and bytes of the batch so far, for front ends that show more than a fraction.
    struct BatchProgress {
        std::string name; // the batch name or label, empty for neither
        size_t finishedItems = 0;
        size_t presentItems = 0; // of the finished, those that were intact already
        size_t totalItems = 0;
        std::uint64_t finishedBytes = 0; // with the bytes received so far of large files still arriving
        std::uint64_t fetchedBytes = 0;  // of the finished, those fetched
        std::uint64_t totalBytes = 0;
        bool started = false; // false for the report made when the batch begins, before any item has moved
        // finishedBytes / totalBytes; finished items / all items for a batch of empty files.
        double fraction() const;
    };
    // Takes either the fraction (called once per finished item and as large items arrive) or the whole
    // BatchProgress (called when the batch begins too).
    class ProgressHandler {
    public:
        ProgressHandler() = default;
        ProgressHandler(std::nullptr_t) {}
        template <typename F>
        requires std::is_invocable_v<F, const BatchProgress&> ProgressHandler(F handler)
            : m_handler(std::move(handler)) {}
        template <typename F>
        requires(std::is_invocable_v<F, double> && !std::is_invocable_v<F, const BatchProgress&>)
            ProgressHandler(F handler)
            : m_handler([handler = std::move(handler)](const BatchProgress& batch) mutable {
                  if (batch.started)
                      handler(batch.fraction());
              }) {}
        explicit operator bool() const { return bool(m_handler); }
        void operator()(const BatchProgress& batch) const {
            if (m_handler)
                m_handler(batch);
        }

    private:
        std::function<void(const BatchProgress&)> m_handler;
    };

    // How the batch reports its first failure: as a networkError with the failure's generic description (the
    // asset and library batches), or as it was thrown.
    enum class Failure { asNetworkError, asThrown };

    explicit DownloadManager(std::vector<DownloadRequest> batch, std::optional<std::string> batchName = std::nullopt,
                             Failure failure = Failure::asNetworkError);

    // Names an unnamed batch for its progress reports only: no lines are logged for it.
    void setLabel(std::string label) { m_label = std::move(label); }
    // Where the batch's lines go instead of the log at once (none: the log).
    void setLines(std::shared_ptr<HeldLines> lines) { m_lines = std::move(lines); }

    // Runs every item; the handler receives currentTotal / totalSize (or the counts) as items finish and large
    // ones arrive, on the thread that awaits. The first failure cancels what still runs, waits for it, and is reported
    // as the batch's Failure says. Items naming one destination are fetched once. Cancelling the token stops the batch
    // with Cancelled.
    QCoro::Task<void> download(ProgressHandler progress = {}, CancelToken token = {});

    std::uint64_t totalSize() const { return m_totalSize; }
    std::uint64_t currentTotal() const { return m_currentTotal + m_arriving; }

private:
    std::vector<DownloadRequest> m_batch;
    std::optional<std::string> m_batchName;
    std::string m_label;
    std::shared_ptr<HeldLines> m_lines;
    Failure m_failure;
    std::uint64_t m_totalSize = 0;
    std::uint64_t m_currentTotal = 0;
    std::uint64_t m_arriving = 0; // bytes received so far of large items still running
};

} // namespace hm
