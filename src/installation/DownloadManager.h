// SPDX-License-Identifier: MIT
// Brings a batch of files up to date at once: items are handed to the HTTP client a few hundred ahead of what
// it runs (the client bounds that), in a mix of sizes, so that the long transfers overlap the many short ones;
// finished bytes (and the bytes of large files as they arrive) are counted against the batch total, and the
// first failure stops the batch.
#pragma once

#include "foundation/Downloadable.h"
#include "foundation/FileCounts.h"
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
    // Takes either the fraction (called once per finished item and as large items arrive) or the counts (called
    // when the batch begins too).
    class ProgressHandler {
    public:
        ProgressHandler() = default;
        ProgressHandler(std::nullptr_t) {}
        template <typename F>
        requires std::is_invocable_v<F, const FileCounts&> ProgressHandler(F handler) : m_handler(std::move(handler)) {}
        template <typename F>
        requires(std::is_invocable_v<F, double> && !std::is_invocable_v<F, const FileCounts&>)
            ProgressHandler(F handler)
            : m_handler([handler = std::move(handler)](const FileCounts& counts) mutable {
                  if (counts.started())
                      handler(counts.fraction());
              }) {}
        explicit operator bool() const { return bool(m_handler); }
        void operator()(const FileCounts& counts) const {
            if (m_handler)
                m_handler(counts);
        }

    private:
        std::function<void(const FileCounts&)> m_handler;
    };

    // How the batch reports its first failure: as a networkError with the failure's generic description (the
    // asset and library batches), or as it was thrown.
    enum class Failure { asNetworkError, asThrown };

    explicit DownloadManager(std::vector<DownloadRequest> batch, std::optional<std::string> batchName = std::nullopt,
                             Failure failure = Failure::asNetworkError);

    // Where the batch's lines go instead of the log at once (none: the log).
    void setLines(std::shared_ptr<HeldLines> lines) { m_lines = std::move(lines); }

    // Items of the batch whose sources are learnt while it runs (a patch's replacements): `count` of them, among
    // the batch's items from the start, named by `later` (called once the batch begins) when they are known, and
    // fetched then as the others are. Their bytes count once each has ended, so that the fraction only rises.
    // `later` ends with Cancelled when they will not come; its failure is the batch's. Until it ends, the batch
    // does not end, even after its first failure.
    using LaterItems = std::function<QCoro::Task<std::vector<DownloadRequest>>()>;
    void setLater(std::size_t count, LaterItems later) {
        m_laterCount = count;
        m_later = std::move(later);
    }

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
    std::shared_ptr<HeldLines> m_lines;
    Failure m_failure;
    std::size_t m_laterCount = 0;
    LaterItems m_later;
    std::uint64_t m_totalSize = 0;
    std::uint64_t m_currentTotal = 0;
    std::uint64_t m_arriving = 0; // bytes received so far of large items still running
};

} // namespace hm
