// SPDX-License-Identifier: MIT
// The only paths by which bytes are fetched: a plain GET, a GET of a record's source with an optional digest
// check, and a download that brings a file up to date with a record.
#pragma once

#include "DocumentStore.h"
#include "Downloadable.h"
#include "HttpClient.h"
#include "Location.h"
#include "RequestsAhead.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hm {

// The most a document (manifest, version document, asset index, patch, runtime descriptor, preflight) may
// hold, and the time its whole transfer may take; a body past the cap or a transfer past the time is a
// networkError. Files with a known size are capped at that size plus a little slack instead.
constexpr qsizetype documentSizeCeiling = 64LL << 20;
// The most a patch replacement (a library or client jar with no size given) may hold.
constexpr qsizetype replacementSizeCeiling = 512LL << 20;
// 1 minute by default: the largest document (an asset index, about 400 KB) needs 7 KB/s for it, and a line
// slower than that could not run the game's downloads anyway; a server that drips bytes cannot hold a start-up
// past it. Tests shorten it.
void setDocumentTimeLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds documentTimeLimit();
// The cap for a body whose size is announced as `size` (0: unknown).
qsizetype sizeCapFor(std::uint64_t size);
// The limits of a document's request (fetchData, fetchDocument) and of a replacement's (fetchReplacement): what a
// request asked ahead for one of them goes with (RequestsAhead.h).
RequestLimits documentLimits();
RequestLimits replacementLimits();

// The most a server's Retry-After answers (429, 503) make a fetch wait in all (60 s by default; tests shorten
// it), and the most times it is asked again after them; an answer that asks for more stands as the answer. A
// start-up or a launch waits no longer in all (its token's wait budget). A wait shorter than shortestServerWait
// (Retry-After: 0) is waited that long.
void setServerWaitBound(std::chrono::milliseconds bound);
std::chrono::milliseconds serverWaitBound();
constexpr int serverWaitAttempts = 4;
constexpr std::chrono::milliseconds shortestServerWait{1000};

// GET of the URL, as a document. The status is not examined: a 404 returns its body like a 200. A failed
// transfer is a networkError carrying the failure's generic description; a cancelled one throws Cancelled.
QCoro::Task<HttpResponse> fetchData(QUrl from, CancelToken token = {});

// fetchData for a document the launcher keeps in `store`: the kept copy's validators go with the request, and a
// 304 answer returns the kept bytes as a 200 with fromStore set. A success is kept with its validators; a 404 or
// 410 forgets the kept copy. The kept bytes pass `check` (the caller's decode, run on the pool) before they stand
// for the answer: a kept copy that fails it is forgotten and the document fetched once without validators.
using DocumentCheck = std::function<void(const QByteArray&)>;
QCoro::Task<HttpResponse> fetchDocument(QUrl from, CancelToken token = {}, DocumentStore store = {},
                                        DocumentCheck check = {});
// fetchDocument in two steps, for a caller that reads the kept copy while it waits for something else: the kept
// copy as fetchDocument takes it (a copy that fails `check` is forgotten), and the fetch with it.
QCoro::Task<std::optional<KeptDocument>> readKeptDocument(QUrl from, DocumentStore store, DocumentCheck check = {});
QCoro::Task<HttpResponse> fetchKeptDocument(QUrl from, std::optional<KeptDocument> kept, CancelToken token,
                                            DocumentStore store);
// The request fetchDocument makes for the URL with what `store` keeps (conditional when a copy that agrees with
// its validators is kept), to be asked ahead (RequestsAhead.h). A kept copy that fails the fetch's check makes
// the fetch ask without validators: then it asks its own.
EarlyRequest documentRevalidation(const DocumentStore& store, const QUrl& url);

// GET of the source's url; with checking on, an answer other than 2xx is a networkError "HTTP <status> for
// <url>", and then the body's SHA-1 must equal the source's sha1 exactly. A verified document is kept in `store`,
// and a kept copy with the expected digest is returned without any request. A document gets the document time
// limit; a source with a size is capped near it, one without at the document ceiling.
QCoro::Task<QByteArray> fetchSource(Source source, bool verifySha1, CancelToken token = {}, bool document = true,
                                    DocumentStore store = {});

// The request fetchSource makes for a document's source, to be asked ahead (RequestsAhead.h); nothing where the
// store keeps a copy with the expected digest (then nothing is fetched). Reads the store: for the pool.
std::optional<EarlyRequest> documentSourceRequest(const Source& source, const DocumentStore& store);

// GET of a replacement file named by a patch, with the given request headers (a conditional GET's): a 2xx
// answer is the file, a 304 to a conditional request says the kept one still holds; any other status is a
// networkError "HTTP Status Code: " and the code.
QCoro::Task<HttpResponse> fetchReplacement(std::string url, std::vector<std::string> headers, CancelToken token = {});

// What a download did: the file was intact already, or it was fetched.
enum class DownloadOutcome { present, fetched };

// The bytes of a body received so far, told on the awaiting thread as it arrives.
using ReceivedBytes = std::function<void(std::uint64_t)>;

// Brings the file at `to` up to date with the source. An intact file is left untouched and nothing is fetched.
// An answer other than 2xx fails as "HTTP <status> for <url>" before the digest is compared.
// A transient failure (connection refused, reset or cut, a timeout, a 5xx answer) is retried up to
// transientRetries times, retryBackoff apart (twice that before the second), before the item fails.
QCoro::Task<DownloadOutcome> downloadSource(Source source, Location to, CancelToken token = {},
                                            ReceivedBytes received = {});

// Where the process may use more than two cores, a body that arrives over TLS while its transfer thread has no
// time to spare is hashed and written on a thread of its own (one per core beyond the two https transfer
// threads), so that those threads only receive and decrypt. Tests make it always or never so (nothing: as the
// cores and the transfer thread say).
void setTlsBodiesHandedOff(std::optional<bool> handedOff);

constexpr int transientRetries = 2;
constexpr std::chrono::milliseconds retryBackoff{250};

// sha1Hex of the bytes, computed on the thread pool.
QCoro::Task<std::string> sha1HexOnPool(QByteArray bytes);

template <Downloadable T>
QCoro::Task<QByteArray> fetchData(const T& record, bool verifySha1, CancelToken token = {}, DocumentStore store = {}) {
    return fetchSource(Source::of(record), verifySha1, std::move(token), true, std::move(store));
}

template <Downloadable T> QCoro::Task<DownloadOutcome> download(const T& record, Location to, CancelToken token = {}) {
    return downloadSource(Source::of(record), std::move(to), std::move(token));
}

} // namespace hm
