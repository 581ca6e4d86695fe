// The only paths by which bytes are fetched: a plain GET, a GET of a record's source with an optional digest
// check, and a download that brings a file up to date with a record.
#pragma once

#include "Downloadable.h"
#include "HttpClient.h"
#include "Location.h"

#include <qcoro/qcorotask.h>

#include <chrono>

namespace hm {

// GET of the URL. The status is not examined: a 404 returns its body like a 200. A failed transfer is a
// networkError carrying the failure's generic description.
QCoro::Task<HttpResponse> fetchData(QUrl from, CancelToken token = {});

// GET of the source's url; with checking on, the body's SHA-1 must equal the source's sha1 exactly.
QCoro::Task<QByteArray> fetchSource(Source source, bool verifySha1, CancelToken token = {});

// Brings the file at `to` up to date with the source. An intact file is left untouched and nothing is fetched.
// A transient failure (connection refused, reset or cut, a timeout, a 5xx answer) is retried up to
// transientRetries times, retryBackoff apart (twice that before the second), before the item fails.
QCoro::Task<void> downloadSource(Source source, Location to, CancelToken token = {});

constexpr int transientRetries = 2;
constexpr std::chrono::milliseconds retryBackoff{250};

// GET with those retries; a 5xx answer left after them is returned like any other.
QCoro::Task<HttpResponse> fetchRetrying(QUrl from, CancelToken token, int retries);

// sha1Hex of the bytes, computed on the thread pool.
QCoro::Task<std::string> sha1HexOnPool(QByteArray bytes);

template <Downloadable T> QCoro::Task<QByteArray> fetchData(const T& record, bool verifySha1) {
    return fetchSource(Source::of(record), verifySha1);
}

template <Downloadable T> QCoro::Task<void> download(const T& record, Location to) {
    return downloadSource(Source::of(record), std::move(to));
}

} // namespace hm
