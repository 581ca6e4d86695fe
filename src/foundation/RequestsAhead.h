// SPDX-License-Identifier: MIT
// Requests asked ahead of the fetches that will make them. A warm start knows, from what the last launch of a
// version kept, the requests its chain makes one after another (the preflight and the manifest, the patch, the
// runtime's description, the patch's replacements, each with the validators of the kept copy): it asks them all
// at once, and a fetch that asks the same URL with the same headers and limits takes the answer of the request
// already in flight as its first attempt's, instead of asking again. Each fetch still applies its answer itself,
// in the chain's order, exactly as if it had asked then; a fetch whose request differs (a kept copy that no
// longer reads, a document that changed and names other sources) asks its own.
#pragma once

#include "CancelToken.h"
#include "HttpClient.h"

#include <QFuture>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hm {

// One request asked ahead: what the fetch that needs it will send.
struct EarlyRequest {
    QUrl url;
    std::vector<std::string> headers;
    RequestLimits limits;
};

class RequestsAhead {
public:
    using Ask = std::function<void(EarlyRequest)>;

    // Runs `listing` on the pool, ahead of the other work there; it asks each request through `ask` as soon as
    // it knows it, unless the same is asked ahead already and not taken yet. One made while another of the same
    // name lives asks nothing (its requests are those asked already). The requests that no fetch took are
    // cancelled when this goes.
    RequestsAhead(std::string name, std::function<void(const Ask& ask)> listing);
    ~RequestsAhead();
    RequestsAhead(const RequestsAhead&) = delete;
    RequestsAhead& operator=(const RequestsAhead&) = delete;

    // Whether any lives: a fetch looks further only then.
    static bool any();
    // The answer of the request asked ahead with this URL, headers and limits, taken (each is taken once), or
    // nothing when none was. Listings still running are waited for first, so that a request about to be asked
    // is not asked twice. From now on the request is cancelled with `token`.
    static QCoro::Task<std::optional<QFuture<HttpResponse>>> take(QUrl url, std::vector<std::string> headers,
                                                                  RequestLimits limits, CancelToken token);

    struct Run; // one listing and what it asked

private:
    std::shared_ptr<Run> m_run;
};

} // namespace hm
