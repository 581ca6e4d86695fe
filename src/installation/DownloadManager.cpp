// SPDX-License-Identifier: MIT
#include "DownloadManager.h"

#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Log.h"
#include "foundation/Transfer.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace hm {

namespace {

// Items started ahead of the client's own window. Far more than the client runs at once, so it is never short
// of work, but a batch of a million items holds a few hundred coroutines, not a million.
constexpr size_t itemsInFlight = 512;
// Items at least this large tell their bytes as they arrive; smaller ones count when they finish.
constexpr std::uint64_t liveProgressSize = 1 << 20;

// One destination of the batch: the first request that names it, and any others that name it too.
struct Destination {
    const DownloadManager::DownloadRequest* request; // none: the batch's later items, as one item that runs them
    size_t mixKey;                                   // its place in the order the batch starts items in
    std::vector<const DownloadManager::DownloadRequest*> alsoCounted;
    mutable std::uint64_t arrived = 0;                // bytes received so far, of a large item
    mutable std::optional<DownloadOutcome> outcome{}; // once it has ended
};

// The destinations of a batch by their paths: below the batch's common base (every batch of the launcher) a request
// is told apart by its relative path, viewed in place; any other by its whole normalized path.
class DestinationIndex {
public:
    DestinationIndex() = default;
    DestinationIndex(std::string base, size_t expected) : m_base(std::move(base)) { m_byRelative.reserve(expected); }

    // The index given for the location first, and whether that is `next`, given now.
    std::pair<size_t, bool> add(const Location& location, size_t next) {
        // A relative path without empty, "." or ".." segments is its own normal form.
        if (location.base == m_base && isContainedRelativePath(location.relative)) {
            const auto [it, added] = m_byRelative.emplace(location.relative, next);
            return {it->second, added};
        }
        const auto [it, added] = m_byPath.emplace(location.absolute().lexically_normal().native(), next);
        return {it->second, added};
    }
    const std::string& base() const { return m_base; }

private:
    std::string m_base;
    std::unordered_map<std::string_view, size_t> m_byRelative; // views into the requests, which outlive the index
    std::unordered_map<std::string, size_t> m_byPath;
};

// Items at least this large (whole music tracks) take their place in the first half of the mix: one started near
// the end runs on alone after every other item has ended (measured at 20 ms: a 17 MB track ended a whole install
// 90 ms after the rest).
constexpr std::uint64_t earlyItemSize = 4 << 20;

// A stable pseudo-random rank of a request, from its destination.
size_t mixKey(const DownloadManager::DownloadRequest& request) {
    const size_t key = std::hash<std::string_view>{}(request.destinationURL.relative);
    return request.source.size >= earlyItemSize ? key / 2 : key;
}

} // namespace

DownloadManager::DownloadManager(std::vector<DownloadRequest> batch, std::optional<std::string> batchName,
                                 Failure failure)
    : m_batch(std::move(batch)), m_batchName(std::move(batchName)), m_failure(failure) {
    for (const auto& request : m_batch)
        m_totalSize += request.source.size;
}

QCoro::Task<void> DownloadManager::download(ProgressHandler progress, CancelToken token) {
    auto write = [this](std::string line) {
        if (m_lines)
            m_lines->write(std::move(line));
        else
            logLine(line);
    };
    if (m_batchName)
        write("==== Starting Download Batch : " + *m_batchName + " ====");

    std::vector<Destination> destinations;
    destinations.reserve(m_batch.size() + (m_later ? 1 : 0));
    DestinationIndex index(m_batch.empty() ? std::string() : m_batch.front().destinationURL.base, m_batch.size());
    for (const auto& request : m_batch) {
        const auto [at, added] = index.add(request.destinationURL, destinations.size());
        if (added)
            destinations.push_back({&request, mixKey(request), {}});
        else
            destinations[at].alsoCounted.push_back(&request);
    }
    // Started in a fixed mix, whatever the naming: files named alike tend to be alike in size (a run of music
    // tracks), and a run of large files leaves the connections idle between requests while a run of small ones
    // leaves the bandwidth unused. Mixed, the long transfers run beside the many short ones; the longest start
    // in the first half (see mixKey).
    std::stable_sort(destinations.begin(), destinations.end(),
                     [](const Destination& a, const Destination& b) { return a.mixKey < b.mixKey; });
    // The later items, once named, and their destinations (after the batch's, in the index).
    std::vector<DownloadRequest> laterBatch;
    std::vector<Destination> laterDestinations;
    if (m_later) {
        // They go first: they wait for their sources, and must not then wait for a place in the window as well.
        destinations.insert(destinations.begin(), Destination{nullptr, 0, {}});
        index = DestinationIndex(index.base(), destinations.size());
        for (size_t at = 1; at < destinations.size(); ++at)
            index.add(destinations[at].request->destinationURL, at);
    } else {
        index = DestinationIndex(); // the batch's requests are all placed
    }
    auto isLater = [&](const DownloadRequest& request) {
        return !laterBatch.empty() && &request >= laterBatch.data() && &request < laterBatch.data() + laterBatch.size();
    };

    std::uint64_t finishedItems = 0;
    std::uint64_t presentItems = 0;
    std::uint64_t fetchedBytes = 0;
    size_t laterCount = m_later ? m_laterCount : 0;
    auto changed = [&] {
        if (progress)
            progress(FileCounts{finishedItems, presentItems, m_batch.size() + laterCount, currentTotal(), fetchedBytes,
                                m_totalSize});
    };
    changed();
    // Counts a request of an ended destination as finished, and as fetched or present as the destination was.
    auto count = [&](const DownloadRequest& request, DownloadOutcome outcome) {
        if (isLater(request))
            m_totalSize += request.source.size;
        m_currentTotal += request.source.size;
        ++finishedItems;
        if (outcome == DownloadOutcome::present)
            ++presentItems;
        changed();
    };
    auto finished = [&](const Destination& destination, DownloadOutcome outcome) {
        if (!destination.request)
            return; // the later items, counted one by one
        m_arriving -= destination.arrived;
        destination.arrived = 0;
        destination.outcome = outcome;
        if (outcome == DownloadOutcome::fetched)
            fetchedBytes += destination.request->source.size;
        count(*destination.request, outcome);
        for (const auto* request : destination.alsoCounted)
            count(*request, outcome);
    };
    std::function<QCoro::Task<DownloadOutcome>(const Destination&, CancelToken)> start;
    // The later items: once named, placed among the batch's destinations and run as a batch of their own, which
    // stops with this one.
    auto startLater = [&](CancelToken itemToken) -> QCoro::Task<DownloadOutcome> {
        std::vector<DownloadRequest> requests = co_await m_later();
        itemToken.throwIfCancelled();
        laterBatch = std::move(requests);
        laterCount = laterBatch.size();
        laterDestinations.reserve(laterBatch.size());
        for (const auto& request : laterBatch) {
            const auto [at, added] = index.add(request.destinationURL, destinations.size() + laterDestinations.size());
            if (added) {
                laterDestinations.push_back({&request, mixKey(request), {}});
                continue;
            }
            // A destination named already: counted with it.
            Destination& named =
                at < destinations.size() ? destinations[at] : laterDestinations[at - destinations.size()];
            if (named.outcome)
                count(request, *named.outcome);
            else
                named.alsoCounted.push_back(&request);
        }
        changed();
        co_await whenAllStopOnFirstError(laterDestinations, itemToken, start, finished, itemsInFlight);
        co_return DownloadOutcome::present;
    };
    start = [&](const Destination& destination, CancelToken itemToken) -> QCoro::Task<DownloadOutcome> {
        if (!destination.request)
            return startLater(std::move(itemToken));
        ReceivedBytes received;
        // A later item's bytes count only once it has ended.
        if (destination.request->source.size >= liveProgressSize && !isLater(*destination.request))
            received = [&](std::uint64_t bytes) {
                // Only ever more: a retried transfer counts again from nothing.
                bytes = std::min(bytes, destination.request->source.size);
                if (bytes <= destination.arrived)
                    return;
                m_arriving += bytes - destination.arrived;
                destination.arrived = bytes;
                changed();
            };
        return downloadSource(destination.request->source, destination.request->destinationURL, std::move(itemToken),
                              std::move(received));
    };
    try {
        co_await whenAllStopOnFirstError(destinations, token, start, finished, itemsInFlight);
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        if (m_failure == Failure::asThrown)
            throw;
        throw networkErrorWrapping(std::current_exception());
    }

    if (m_batchName)
        write("==== Finished Download Batch : " + *m_batchName + " ====");
}

} // namespace hm
