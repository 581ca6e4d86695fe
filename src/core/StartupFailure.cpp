// SPDX-License-Identifier: MIT
#include "StartupFailure.h"

#include "foundation/CError.h"
#include "foundation/HttpClient.h"

namespace hm {

namespace {

// The transfer failure behind a failed fetch, when there was one.
std::optional<TransferError> transferFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TransferError& e) {
        return e;
    } catch (const std::nested_exception& nested) {
        if (nested.nested_ptr())
            return transferFailure(nested.nested_ptr());
    } catch (...) {
    }
    return std::nullopt;
}

struct Account {
    bool unreachable = false;
    std::string cause;
};

Account account(std::exception_ptr error, const QUrl& service, std::optional<long> status, const QUrl& read) {
    const std::string at = "The launcher service at " + urlForDetail(service.toString().toStdString());
    const std::string answered =
        read.isEmpty() ? at : "The launcher service at " + urlForDetail(read.toString().toStdString());
    if (const auto transfer = transferFailure(error)) {
        using Reason = TransferError::Reason;
        switch (transfer->reason()) {
        case Reason::refused:
            return {true, at + " cannot be reached: the connection was refused."};
        case Reason::nameNotFound:
            return {true, at + " cannot be reached: the name " + service.host().toStdString() + " was not found."};
        case Reason::timedOut:
            return {true, at + " cannot be reached: it did not answer in time."};
        case Reason::certificate:
            return {false, at + " is not trusted: its certificate was not accepted."};
        case Reason::other:
            break;
        }
        return {false, at + " could not be read: " + transfer->what() + "."};
    }
    try {
        std::rethrow_exception(error);
    } catch (const CError& e) {
        if (e.kind() == CError::Kind::decodingError) {
            if (status && (*status < 200 || *status > 299))
                return {false, answered + " answered with HTTP status " + std::to_string(*status) +
                                   " instead of the version list."};
            return {false, answered + " sent a version list that could not be read."};
        }
    } catch (...) {
    }
    return {false, answered + " could not be read: " + describeFailure(error).headline};
}

} // namespace

StartupFailure describeStartupFailure(std::exception_ptr error, const QUrl& service, std::optional<long> status,
                                      const QUrl& read) {
    const Account said = account(error, service, status, read);
    // The same failure, told as the service's: the kind, texts and detail stay, the cause names the service.
    CError told = CError::unknownError(genericDescription(error)).withDetail(failureCause(error));
    try {
        std::rethrow_exception(error);
    } catch (const CError& e) {
        told = e;
    } catch (...) {
    }
    told.setCause(said.cause);
    return {said.unreachable, std::make_exception_ptr(std::move(told))};
}

bool isUnreachable(std::exception_ptr error) {
    const auto transfer = transferFailure(error);
    if (!transfer)
        return false;
    using Reason = TransferError::Reason;
    return transfer->reason() == Reason::refused || transfer->reason() == Reason::nameNotFound ||
           transfer->reason() == Reason::timedOut;
}

} // namespace hm
