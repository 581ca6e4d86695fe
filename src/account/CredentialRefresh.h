// SPDX-License-Identifier: MIT
// Silent sign-in at start: the stored refresh token exchanged for fresh credentials at "auth/refresh".
#pragma once

#include "account/LauncherService.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <string>

namespace hm {

struct RefreshOutcome {
    enum class Kind {
        refreshed,  // credentials: store their refresh token, then hold them
        refused,    // message: the service refused the token (a 4xx answer): it is dead and to be removed
        failed,     // message: why the answer could not be read or used; nothing changes
        noRequest,  // no request URL could be formed: the stored token is to be cleared
        noResponse, // the service did not answer; message names it and the reason
    };
    Kind kind = Kind::failed;
    std::optional<SignInResult> credentials;
    std::string message;
    std::exception_ptr error; // noResponse: the transfer's failure
};

// authRefreshURL with the one query item "refreshToken"; an invalid URL when none can be formed.
QUrl refreshRequestURL(const QUrl& authRefreshURL, const QString& refreshToken);

// Exchanges the token. Never throws; every outcome is in the result (a cancelled exchange is a noResponse).
QCoro::Task<RefreshOutcome> refresh(QUrl authRefreshURL, QString refreshToken, CancelToken token = {});

} // namespace hm
