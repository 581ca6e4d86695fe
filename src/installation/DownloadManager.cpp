#include "DownloadManager.h"

#include "foundation/CError.h"
#include "foundation/HttpClient.h"
#include "foundation/Log.h"
#include "foundation/Transfer.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <memory>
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

// What the running items share; touched only on the awaiting thread.
struct BatchState {
    CancelToken token;
    std::exception_ptr firstFailure;
    std::vector<Destination> destinations;
    size_t next = 0; // the first destination not yet started
    size_t running = 0;
    bool starting = false; // an item that ends at once must not start the next from inside this loop
    QPromise<void> allEnded;
    std::function<void(const Destination&)> onSuccess;
};

QCoro::Task<void> runDestination(size_t index, std::shared_ptr<BatchState> state);

// Starts destinations until the window is full, the batch has failed or none is left; ends the batch when
// nothing runs any more.
void startMore(const std::shared_ptr<BatchState>& state) {
    if (state->starting)
        return;
    state->starting = true;
    while (!state->firstFailure && state->running < itemsInFlight && state->next < state->destinations.size()) {
        ++state->running;
        runDestination(state->next++, state);
    }
    state->starting = false;
    if (state->running == 0 && !state->allEnded.future().isFinished())
        state->allEnded.finish();
}

QCoro::Task<void> runDestination(size_t index, std::shared_ptr<BatchState> state) {
    const Destination& destination = state->destinations[index];
    std::exception_ptr failure;
    try {
        co_await downloadSource(destination.request->source, destination.request->destinationURL, state->token);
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
    --state->running;
    startMore(state);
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

    auto state = std::make_shared<BatchState>();
    std::vector<Destination>& destinations = state->destinations;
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

    if (!destinations.empty()) {
        size_t finishedItems = 0;
        state->allEnded.start();
        auto count = [&](std::uint64_t size) {
            m_currentTotal += size;
            ++finishedItems;
            if (!progress)
                return;
            // A batch of empty files has no byte total: count items instead.
            progress(m_totalSize > 0 ? double(m_currentTotal) / double(m_totalSize)
                                     : double(finishedItems) / double(m_batch.size()));
        };
        state->onSuccess = [&](const Destination& destination) {
            // Every request of the destination counts as finished.
            count(destination.request->source.size);
            for (const auto* request : destination.alsoCounted)
                count(request->source.size);
        };
        QFuture<void> allEnded = state->allEnded.future();
        startMore(state);
        co_await allEnded;
        if (state->firstFailure)
            throw CError::networkError(genericDescription(state->firstFailure));
    }

    if (m_batchName)
        logLine("==== Finished Download Batch : " + *m_batchName + " ====");
}

} // namespace hm
