// SPDX-License-Identifier: MIT
// The launcher's one error type: eight kinds, each carrying text (sha1Error carries two digests).
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace hm {

class CError : public std::exception {
public:
    // Ordinals are part of the generic description: keep this order.
    enum class Kind {
        networkError = 0,
        encodingError = 1,
        decodingError = 2,
        filesystemError = 3,
        stateError = 4,
        sha1Error = 5,
        unknownVersion = 6,
        unknownError = 7,
    };

    static CError networkError(std::string text) { return {Kind::networkError, std::move(text)}; }
    static CError encodingError(std::string text) { return {Kind::encodingError, std::move(text)}; }
    static CError decodingError(std::string text) { return {Kind::decodingError, std::move(text)}; }
    static CError filesystemError(std::string text) { return {Kind::filesystemError, std::move(text)}; }
    static CError stateError(std::string text) { return {Kind::stateError, std::move(text)}; }
    static CError sha1Error(std::string expected, std::string found) {
        return {Kind::sha1Error, std::move(expected), std::move(found)};
    }
    static CError unknownVersion(std::string id) { return {Kind::unknownVersion, std::move(id)}; }
    static CError unknownError(std::string text) { return {Kind::unknownError, std::move(text)}; }

    Kind kind() const { return m_kind; }
    int ordinal() const { return static_cast<int>(m_kind); }
    // The payload text; for sha1Error the expected digest.
    const std::string& text() const { return m_text; }
    const std::string& expected() const { return m_text; }
    const std::string& found() const { return m_found; }

    // Where the failure came from, for a log line or a detail line: the URL or file, the HTTP status, the
    // transfer's or the OS's own message, the digests, the failing key path. Never part of the three
    // renderings, and left out of equality: the launcher's texts stay fixed.
    const std::string& detail() const { return m_detail; }
    // Adds a piece of cause (joined to any earlier one with "; "); returns the error for throwing.
    CError& addDetail(const std::string& piece);
    CError&& withDetail(const std::string& piece) && { return std::move(addDetail(piece)); }

    // The cause in plain words for the player, beneath the fixed text: what (the URL, the file) and why (the
    // status, the system's reason). Empty when nothing more is known. Left out of equality, as the detail is.
    const std::string& cause() const { return m_cause; }
    CError& setCause(std::string cause);
    CError&& withCause(std::string cause) && { return std::move(setCause(std::move(cause))); }
    // A second plain line beneath the cause, where there is more the player should know: what they can do, one
    // of the files concerned. Left out of equality too.
    const std::string& hint() const { return m_hint; }
    CError&& withHint(std::string hint) && {
        m_hint = std::move(hint);
        return std::move(*this);
    }

    // The error's own readable text.
    std::string description() const;
    // The text a failed launch shows.
    std::string launchFailureText() const;

    const char* what() const noexcept override { return m_what.c_str(); }

    bool operator==(const CError& other) const {
        return m_kind == other.m_kind && m_text == other.m_text && m_found == other.m_found;
    }

private:
    CError(Kind kind, std::string text, std::string found = {});

    Kind m_kind;
    std::string m_text;
    std::string m_found;
    std::string m_what;
    std::string m_detail;
    std::string m_cause;
    std::string m_hint;
};

// A failure of a platform facility (file system, archive, ...) passed on with the platform's own message.
class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The launch pipeline's text for any failure: a CError's launch failure text, otherwise the generic description.
std::string launchFailureText(std::exception_ptr error);

// The platform's text for any failure. A CError loses its own text here: it becomes a fixed sentence naming the
// error type and the kind's ordinal.
std::string genericDescription(std::exception_ptr error);
std::string genericDescription(const std::exception& error);

// Everything known about a failure, on one line: a CError's description followed by its detail, any other
// failure's own message. For log lines and detail lines, never for the launcher's fixed texts.
std::string failureCause(std::exception_ptr error);
std::string failureCause(const std::exception& error);

// A failure as the player reads it (in a window, an alert, on the command line) and as the log keeps it.
struct FailureText {
    std::string headline; // what happened, in plain words: the first line wherever the failure is shown
    std::string cause;    // beneath it, where there is more to say (what to do, which file); often empty
    std::string detail;   // the log line: the launcher's fixed texts, the URL, the status, the system's messages
};

// The one rendering of a failure for every front end, each text redacted of the secrets the process holds. The
// headline is the failure's cause in plain words (a file-system failure's path and reason, a transfer's reason,
// a CError's cause, else its launch failure text); the generic description of a CError, which names only an
// ordinal, and parser details reach the detail alone.
FailureText describeFailure(std::exception_ptr error);

// The plain sentences of the usual causes, for the places that know the URL or the file.
namespace cause {
// A transfer that did not complete: the address and the system's reason (refused, not found, timed out, ...).
std::string transfer(const std::string& url, const std::string& reason);
// An answer whose status is not a success.
std::string httpStatus(const std::string& url, long status);
// Bytes whose digest is not the expected one (a failed status is named instead, being the likelier cause); the
// digests themselves are the error's own text, shown beneath.
std::string digest(const std::string& url, long status);
// A file operation that failed: "write", "remove", "create the folder", "read", ...; the reason is the system's.
std::string file(const std::string& action, const std::string& path, const std::exception& error);
// A document that could not be read; `what` names it ("the version document from URL").
std::string document(const std::string& what, const std::exception& error);
} // namespace cause

// The wrapping that a download batch applies to a failed item: networkError with the item's generic
// description, whose detail keeps the item's own cause.
CError networkErrorWrapping(std::exception_ptr error);

// A URL as a detail may show it: without query or fragment, which may carry a token.
std::string urlForDetail(const std::string& url);

} // namespace hm
