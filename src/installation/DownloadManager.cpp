// SPDX-License-Identifier: MIT
#include "DownloadManager.h"

#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Log.h"
#include "foundation/Transfer.h"

#include <algorithm>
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
    const DownloadManager::DownloadRequest* request;
    size_t mixKey; // its place in the order the batch starts items in
    std::vector<const DownloadManager::DownloadRequest*> alsoCounted;
    mutable std::uint64_t arrived = 0; // bytes received so far, of a large item
};

// A stable pseudo-random rank of a request, from its destination.
size_t mixKey(const DownloadManager::DownloadRequest& request) {
    return std::hash<std::string_view>{}(request.destinationURL.relative);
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
    destinations.reserve(m_batch.size());
    // Requests below one base (every batch of the launcher) are told apart by their relative path, viewed in
    // place; any other request by its whole normalized path.
    std::unordered_map<std::string_view, size_t> indexOfRelative;
    std::unordered_map<std::string, size_t> indexOfPath;
    indexOfRelative.reserve(m_batch.size());
    const std::string* commonBase = m_batch.empty() ? nullptr : &m_batch.front().destinationURL.base;
    for (const auto& request : m_batch) {
        const auto& location = request.destinationURL;
        // A relative path without empty, "." or ".." segments is its own normal form.
        const bool plain = location.base == *commonBase && isContainedRelativePath(location.relative);
        size_t index = destinations.size();
        bool inserted = false;
        if (plain) {
            const auto [it, added] = indexOfRelative.emplace(location.relative, index);
            index = it->second, inserted = added;
        } else {
            const auto [it, added] = indexOfPath.emplace(location.absolute().lexically_normal().native(), index);
            index = it->second, inserted = added;
        }
        if (inserted)
            destinations.push_back({&request, mixKey(request), {}});
        else
            destinations[index].alsoCounted.push_back(&request);
    }
    indexOfRelative = {};
    indexOfPath = {};
    // Started in a fixed mix, whatever the naming: files named alike tend to be alike in size (a run of music
    // tracks), and a run of large files leaves the connections idle between requests while a run of small ones
    // leaves the bandwidth unused. Mixed, the long transfers run beside the many short ones.
    std::stable_sort(destinations.begin(), destinations.end(),
                     [](const Destination& a, const Destination& b) { return a.mixKey < b.mixKey; });

    std::uint64_t finishedItems = 0;
    std::uint64_t presentItems = 0;
    std::uint64_t fetchedBytes = 0;
    auto changed = [&] {
        if (progress)
            progress(
                FileCounts{finishedItems, presentItems, m_batch.size(), currentTotal(), fetchedBytes, m_totalSize});
    };
    changed();
    auto start = [&](const Destination& destination, CancelToken itemToken) {
        ReceivedBytes received;
        if (destination.request->source.size >= liveProgressSize)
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
    auto finished = [&](const Destination& destination, DownloadOutcome outcome) {
        m_arriving -= destination.arrived;
        destination.arrived = 0;
        // Every request of the destination counts as finished, and as fetched or present as it was.
        if (outcome == DownloadOutcome::fetched)
            fetchedBytes += destination.request->source.size;
        auto count = [&](const DownloadRequest& request) {
            m_currentTotal += request.source.size;
            ++finishedItems;
            if (outcome == DownloadOutcome::present)
                ++presentItems;
            changed();
        };
        count(*destination.request);
        for (const auto* request : destination.alsoCounted)
            count(*request);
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
