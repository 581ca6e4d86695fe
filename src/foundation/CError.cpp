// SPDX-License-Identifier: MIT
#include "CError.h"

#include "HttpClient.h"
#include "Json.h"
#include "Secrets.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <utility>

namespace hm {

namespace {

std::string render(CError::Kind kind, const std::string& text, const std::string& found, bool forLaunch) {
    using Kind = CError::Kind;
    switch (kind) {
    case Kind::networkError:
        return "Network Error: " + text;
    case Kind::encodingError:
        return "Encoding Error: " + text;
    case Kind::decodingError:
        return "Decoding Error: " + text;
    case Kind::filesystemError:
        return "Filesystem Error: " + text;
    case Kind::stateError:
        return "State Error: " + text;
    case Kind::sha1Error:
        return (forLaunch ? "SHA1 Mismatch: Expected " : "Sha1 Error: Expected ") + text + " but found " + found;
    case Kind::unknownVersion:
        return forLaunch ? "Unknown Version: " + text : text + " is not a valid Minecraft version";
    case Kind::unknownError:
        return forLaunch ? text : "Unknown Error: " + text;
    }
    return text;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The transfer's own message in plain words where it is one of the usual ones; otherwise the message itself.
std::string plainTransferReason(const std::string& message) {
    static const std::array<std::pair<const char*, const char*>, 11> reasons = {{
        {"Connection refused", "the connection was refused (no server answers at that address)"},
        {"Couldn't connect to server", "the connection was refused (no server answers at that address)"},
        {"Could not resolve host", "the host name could not be found (check the address and the network)"},
        {"Could not resolve proxy", "the proxy's host name could not be found"},
        {"timed out", "the server did not answer in time"},
        {"Operation too slow", "the server stopped sending data"},
        {"certificate", "the server's certificate is not trusted"},
        {"SSL", "a secure connection could not be made"},
        {"Connection reset", "the connection was reset"},
        {"closed with", "the connection closed before everything arrived"},
        {"Network is unreachable", "the network is unreachable"},
    }};
    for (const auto& [part, reason] : reasons)
        if (contains(message, part))
            return reason;
    return message;
}

std::string statusPhrase(long status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 410:
        return "Gone";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return {};
    }
}

// The system's reason of a file failure, without the path it names.
std::string fileReason(const std::exception& error) {
    if (auto* e = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
        return e->code().message();
    if (auto* e = dynamic_cast<const CError*>(&error))
        return e->text();
    // A platform failure reads `what "path": reason`.
    const std::string message = error.what();
    const size_t end = message.rfind("\": ");
    return end == std::string::npos ? message : message.substr(end + 3);
}

// Ends the text as a sentence, once.
std::string sentence(std::string text) {
    if (!text.empty() && text.back() != '.' && text.back() != '?' && text.back() != '!')
        text += '.';
    return text;
}

bool isReason(const std::string& reason, int code) {
    return reason == std::strerror(code);
}

// The cause of any failure in plain words: a CError's cause (else its launch failure text), a file-system
// failure's path and reason, a transfer's reason, any other failure's message. Never parser details.
std::string plainAccount(const std::exception& error) {
    if (auto* e = dynamic_cast<const CError*>(&error))
        return e->cause().empty() ? e->launchFailureText() : e->cause();
    if (auto* e = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
        return e->path1().empty() ? sentence(e->code().message()) : cause::file("use", e->path1().string(), error);
    if (auto* e = dynamic_cast<const DecodeError*>(&error))
        return cause::document("The document", *e);
    if (auto* e = dynamic_cast<const TransferError*>(&error))
        return sentence(plainTransferReason(e->what()));
    return error.what();
}

// The line beneath the cause: a CError's hint; for a digest mismatch, the launcher's own text with both digests,
// which says it exactly.
std::string hintOf(const std::exception& error) {
    auto* e = dynamic_cast<const CError*>(&error);
    if (!e)
        return {};
    if (e->hint().empty() && e->kind() == CError::Kind::sha1Error)
        return e->launchFailureText();
    return e->hint();
}

std::string hintOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return hintOf(e);
    } catch (...) {
    }
    return {};
}

std::string plainAccount(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return plainAccount(e);
    } catch (...) {
        return genericDescription(error);
    }
}

} // namespace

CError::CError(Kind kind, std::string text, std::string found)
    : m_kind(kind), m_text(std::move(text)), m_found(std::move(found)), m_what(render(m_kind, m_text, m_found, false)) {
}

CError& CError::addDetail(const std::string& piece) {
    if (piece.empty())
        return *this;
    m_detail += (m_detail.empty() ? "" : "; ") + piece;
    return *this;
}

CError& CError::setCause(std::string cause) {
    m_cause = std::move(cause);
    return *this;
}

std::string CError::description() const {
    return m_what;
}

std::string CError::launchFailureText() const {
    return render(m_kind, m_text, m_found, true);
}

std::string launchFailureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CError& e) {
        return e.launchFailureText();
    } catch (...) {
        return genericDescription(error);
    }
}

std::string genericDescription(const std::exception& error) {
    if (auto* e = dynamic_cast<const CError*>(&error)) {
        return "The operation couldn\u2019t be completed. (Common.CError error " + std::to_string(e->ordinal()) + ".)";
    }
    if (auto* e = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        // Name the path once, without the library's "filesystem error:" prefix.
        std::string text = e->code().message();
        if (!e->path1().empty())
            text += ": \"" + e->path1().string() + "\"";
        return text;
    }
    return error.what();
}

std::string genericDescription(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return genericDescription(e);
    } catch (...) {
        return "The operation couldn\u2019t be completed.";
    }
}

std::string failureCause(const std::exception& error) {
    if (auto* e = dynamic_cast<const CError*>(&error))
        return e->detail().empty() ? e->description() : e->description() + " (" + e->detail() + ")";
    return genericDescription(error);
}

std::string failureCause(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return failureCause(e);
    } catch (...) {
        return genericDescription(error);
    }
}

FailureText describeFailure(std::exception_ptr error) {
    if (!error)
        return {};
    FailureText text;
    text.headline = plainAccount(error);
    text.detail = failureCause(error);
    text.cause = hintOf(error);
    if (text.cause == text.headline)
        text.cause.clear();
    text.headline = redactSecrets(std::move(text.headline));
    text.cause = redactSecrets(std::move(text.cause));
    text.detail = redactSecrets(std::move(text.detail));
    return text;
}

namespace cause {

std::string transfer(const std::string& url, const std::string& reason) {
    return "Could not download " + urlForDetail(url) + ": " + sentence(plainTransferReason(reason));
}

std::string httpStatus(const std::string& url, long status) {
    if (status == 404 || status == 410)
        return "The server has no file at " + urlForDetail(url) + " (HTTP " + std::to_string(status) + ").";
    const std::string phrase = statusPhrase(status);
    return "The server answered HTTP status " + std::to_string(status) + (phrase.empty() ? "" : " (" + phrase + ")") +
           " for " + urlForDetail(url) + ".";
}

std::string digest(const std::string& url, long status) {
    if (status != 0 && (status < 200 || status > 299))
        return httpStatus(url, status);
    return "The file downloaded from " + urlForDetail(url) + " is not the expected one: its SHA-1 digest differs.";
}

std::string file(const std::string& action, const std::string& path, const std::exception& error) {
    const std::string reason = fileReason(error);
    if (isReason(reason, ENOSPC) || isReason(reason, EDQUOT))
        return "The disk is full: " + path;
    const bool saving = action == "write" || action == "create the folder" || action == "unpack";
    if (saving && (isReason(reason, EACCES) || isReason(reason, EPERM)))
        return "Cannot save to " + path + ": permission denied.";
    if (saving && isReason(reason, EROFS))
        return "Cannot save to " + path + ": the disk is read-only.";
    if (saving && (isReason(reason, EISDIR) || isReason(reason, ENOTEMPTY)))
        return "Cannot save to " + path + ": a folder of that name exists.";
    return "Could not " + action + " " + path + ": " + sentence(reason);
}

std::string document(const std::string& what, const std::exception& error) {
    auto* e = dynamic_cast<const DecodeError*>(&error);
    if (!e)
        return what + " could not be read: " + sentence(fileReason(error));
    const std::string where = e->path().empty() ? std::string() : " (at " + describePath(e->path()) + ")";
    switch (e->kind()) {
    case DecodeError::Kind::keyNotFound:
    case DecodeError::Kind::valueNotFound:
        return what + " lacks a value the launcher needs" + where + ".";
    case DecodeError::Kind::typeMismatch:
        return what + " holds a value of the wrong kind" + where + ".";
    case DecodeError::Kind::dataCorrupted:
        break;
    }
    return what + " is not valid JSON.";
}

} // namespace cause

CError networkErrorWrapping(std::exception_ptr error) {
    return CError::networkError(genericDescription(error))
        .withDetail(failureCause(error))
        .withCause(plainAccount(error))
        .withHint(hintOf(error));
}

std::string urlForDetail(const std::string& url) {
    const size_t end = url.find_first_of("?#");
    return end == std::string::npos ? url : url.substr(0, end);
}

} // namespace hm
