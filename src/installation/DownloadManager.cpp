#include "DownloadManager.h"

#include "foundation/CError.h"
#include "foundation/HttpClient.h"
#include "foundation/Log.h"
#include "foundation/Transfer.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <memory>
#include <unordered_map>

namespace hm {

namespace {

// One destination of the batch and the requests that name it.
struct Destination {
    Source source;
    Location location;
    std::vector<std::uint64_t> sizes;
};

// What the running items share; touched only on the awaiting thread.
struct BatchState {
    CancelToken token;
    std::exception_ptr firstFailure;
    size_t running = 0;
    QPromise<void> allEnded;
    std::function<void(const Destination&)> onSuccess;
};

QCoro::Task<void> runDestination(const Destination& destination, std::shared_ptr<BatchState> state) {
    std::exception_ptr failure;
    try {
        co_await downloadSource(destination.source, destination.location, state->token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!state->firstFailure) {
        if (failure) {
            state->firstFailure = failure;
            state->token.cancel();
        } else {
            state->onSuccess(destination);
        }
    }
    if (--state->running == 0)
        state->allEnded.finish();
}

} // namespace

DownloadManager::DownloadManager(std::vector<DownloadRequest> batch, std::optional<std::string> batchName)
    : m_batch(std::move(batch)), m_batchName(std::move(batchName)) {
    for (const auto& request : m_batch)
        m_totalSize += request.source.size;
}

QCoro::Task<void> DownloadManager::download(ProgressHandler progress) {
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

    if (!destinations.empty()) {
        size_t finishedItems = 0;
        auto state = std::make_shared<BatchState>();
        state->running = destinations.size();
        state->allEnded.start();
        state->onSuccess = [&](const Destination& destination) {
            // Every request of the destination counts as finished.
            for (const std::uint64_t size : destination.sizes) {
                m_currentTotal += size;
                ++finishedItems;
                if (!progress)
                    continue;
                // A batch of empty files has no byte total: count items instead.
                progress(m_totalSize > 0 ? double(m_currentTotal) / double(m_totalSize)
                                         : double(finishedItems) / double(m_batch.size()));
            }
        };
        QFuture<void> allEnded = state->allEnded.future();
        for (const auto& destination : destinations)
            runDestination(destination, state);
        co_await allEnded;
        if (state->firstFailure)
            throw networkErrorWrapping(state->firstFailure);
    }

    if (m_batchName)
        logLine("==== Finished Download Batch : " + *m_batchName + " ====");
}

} // namespace hm
