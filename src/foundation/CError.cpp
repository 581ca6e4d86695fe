// SPDX-License-Identifier: MIT
#include "CError.h"

#include <filesystem>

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

CError networkErrorWrapping(std::exception_ptr error) {
    return CError::networkError(genericDescription(error)).withDetail(failureCause(error));
}

std::string urlForDetail(const std::string& url) {
    const size_t end = url.find_first_of("?#");
    return end == std::string::npos ? url : url.substr(0, end);
}

} // namespace hm
