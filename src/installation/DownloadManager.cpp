// SPDX-License-Identifier: MIT
#include "DownloadManager.h"

#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Log.h"
#include "foundation/Transfer.h"

#include <string_view>
#include <unordered_map>

namespace hm {

namespace {

// Items started ahead of the client's own window. Far more than the client runs at once, so it is never short
// of work, but a batch of a million items holds a few hundred coroutines, not a million.
constexpr size_t itemsInFlight = 512;

// One destination of the batch: the first request that names it, and any others that name it too.
struct Destination {
    const DownloadManager::DownloadRequest* request;
    std::vector<const DownloadManager::DownloadRequest*> alsoCounted;
};

// One observer per process for front ends that show counts and bytes.
std::function<void(const DownloadManager::BatchProgress&)>& batchObserver() {
    static std::function<void(const DownloadManager::BatchProgress&)> observer;
    return observer;
}

} // namespace

void DownloadManager::setObserver(std::function<void(const BatchProgress&)> observer) {
    batchObserver() = std::move(observer);
}

DownloadManager::DownloadManager(std::vector<DownloadRequest> batch, std::optional<std::string> batchName)
    : m_batch(std::move(batch)), m_batchName(std::move(batchName)) {
    for (const auto& request : m_batch)
        m_totalSize += request.source.size;
}

QCoro::Task<void> DownloadManager::download(ProgressHandler progress, CancelToken token) {
    if (m_batchName)
        logLine("==== Starting Download Batch : " + *m_batchName + " ====");

    std::vector<Destination> destinations;
    destinations.reserve(m_batch.size());
    // Requests below one base (every batch of the launcher) are told apart by their relative path, viewed in
    // place; any other request by its whole normalized path.
    std::unordered_map<std::string_view, size_t> indexOfRelative;
    std::unordered_map<std::string, size_t> indexOfPath;
    indexOfRelative.reserve(m_batch.size());
    const std::filesystem::path* commonBase = m_batch.empty() ? nullptr : &m_batch.front().destinationURL.base;
    for (const auto& request : m_batch) {
        const auto& location = request.destinationURL;
        const bool plain = location.base == *commonBase && location.relative == location.relative.lexically_normal();
        size_t index = destinations.size();
        bool inserted = false;
        if (plain) {
            const auto [it, added] = indexOfRelative.emplace(location.relative.native(), index);
            index = it->second, inserted = added;
        } else {
            const auto [it, added] = indexOfPath.emplace(location.absolute().lexically_normal().native(), index);
            index = it->second, inserted = added;
        }
        if (inserted)
            destinations.push_back({&request, {}});
        else
            destinations[index].alsoCounted.push_back(&request);
    }
    indexOfRelative = {};
    indexOfPath = {};

    size_t finishedItems = 0;
    auto observe = [&] {
        if (batchObserver())
            batchObserver()({m_batchName.value_or(""), finishedItems, m_batch.size(), m_currentTotal, m_totalSize});
    };
    observe();
    auto count = [&](std::uint64_t size) {
        m_currentTotal += size;
        ++finishedItems;
        observe();
        if (!progress)
            return;
        // A batch of empty files has no byte total: count items instead.
        progress(m_totalSize > 0 ? double(m_currentTotal) / double(m_totalSize)
                                 : double(finishedItems) / double(m_batch.size()));
    };
    auto start = [](const Destination& destination, CancelToken itemToken) {
        return downloadSource(destination.request->source, destination.request->destinationURL, std::move(itemToken));
    };
    auto finished = [&](const Destination& destination) {
        // Every request of the destination counts as finished.
        count(destination.request->source.size);
        for (const auto* request : destination.alsoCounted)
            count(request->source.size);
    };
    try {
        co_await whenAllStopOnFirstError(destinations, token, start, finished, itemsInFlight);
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        throw networkErrorWrapping(std::current_exception());
    }

    if (m_batchName)
        logLine("==== Finished Download Batch : " + *m_batchName + " ====");
}

} // namespace hm
