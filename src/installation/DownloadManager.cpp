#include "DownloadManager.h"

#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Log.h"
#include "foundation/Transfer.h"

#include <unordered_map>

namespace hm {

namespace {

// One destination of the batch and the requests that name it.
struct Destination {
    Source source;
    Location location;
    std::vector<std::uint64_t> sizes;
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
    std::unordered_map<std::string, size_t> indexOfPath;
    for (const auto& request : m_batch) {
        const std::string path = request.destinationURL.absolute().lexically_normal().string();
        const auto [it, inserted] = indexOfPath.emplace(path, destinations.size());
        if (inserted)
            destinations.push_back({request.source, request.destinationURL, {}});
        destinations[it->second].sizes.push_back(request.source.size);
    }

    size_t finishedItems = 0;
    auto observe = [&] {
        if (batchObserver())
            batchObserver()({m_batchName.value_or(""), finishedItems, m_batch.size(), m_currentTotal, m_totalSize});
    };
    observe();
    auto start = [](const Destination& destination, CancelToken itemToken) {
        return downloadSource(destination.source, destination.location, std::move(itemToken));
    };
    auto finished = [&](const Destination& destination) {
        // Every request of the destination counts as finished.
        for (const std::uint64_t size : destination.sizes) {
            m_currentTotal += size;
            ++finishedItems;
            observe();
            if (!progress)
                continue;
            // A batch of empty files has no byte total: count items instead.
            progress(m_totalSize > 0 ? double(m_currentTotal) / double(m_totalSize)
                                     : double(finishedItems) / double(m_batch.size()));
        }
    };
    try {
        co_await whenAllStopOnFirstError(destinations, token, start, finished);
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        throw CError::networkError(genericDescription(std::current_exception()));
    }

    if (m_batchName)
        logLine("==== Finished Download Batch : " + *m_batchName + " ====");
}

} // namespace hm
