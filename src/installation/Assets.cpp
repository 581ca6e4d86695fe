// SPDX-License-Identifier: MIT
#include "Assets.h"

#include "InstallationManager.h"
#include "VersionPatch.h"

#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Transfer.h"

#include <qcoro/qcorofuture.h>

#include <cmath>
#include <optional>

namespace hm {

namespace {

bool isHexDigest(const std::string& hash) {
    return hash.size() == 40 &&
           std::all_of(hash.begin(), hash.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

} // namespace

namespace {

// Reads an asset index straight into its records, without a document tree in between: an index of a million
// entries costs its records, not gigabytes of tree. Failures are those of the decoding layer, with their paths.
class AssetsIndexReader : public nlohmann::json::json_sax_t {
public:
    AssetsIndex index;

    bool null() override { return scalar("null"); }
    bool boolean(bool) override { return scalar("a boolean"); }
    bool number_integer(number_integer_t value) override {
        if (inField("size"))
            fail(DecodeError::Kind::dataCorrupted,
                 "Parsed JSON number " + std::to_string(value) + " does not fit in UInt64.");
        return scalar("a number");
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (inField("size")) {
            m_size = value;
            return done();
        }
        return scalar("a number");
    }
    bool number_float(number_float_t value, const string_t& text) override {
        if (inField("size")) {
            if (std::trunc(value) == value && value >= 0 && value < 1.8446744073709552e19) {
                m_size = static_cast<std::uint64_t>(value);
                return done();
            }
            fail(DecodeError::Kind::dataCorrupted, "Parsed JSON number " + text + " does not fit in UInt64.");
        }
        return scalar("a number");
    }
    bool string(string_t& value) override {
        if (inField("hash")) {
            m_hash = std::move(value);
            return done();
        }
        if (inField("url")) {
            m_url = std::move(value);
            return done();
        }
        return scalar("a string");
    }
    bool binary(binary_t&) override { return scalar("binary data"); }

    bool start_object(std::size_t) override {
        if (m_skipping || opensSkipped()) {
            ++m_skipping;
            return true;
        }
        if (m_depth == 3)
            return scalar("an object"); // "hash" or "size" holding an object
        ++m_depth;
        if (m_depth == 2)
            m_seenObjects = true;
        if (m_depth == 3)
            m_hash.reset(), m_size.reset(), m_url.reset();
        return true;
    }
    bool end_object() override {
        if (m_skipping) {
            --m_skipping;
            return done();
        }
        if (m_depth == 3) {
            if (!m_hash)
                fail(DecodeError::Kind::keyNotFound, "No value associated with key \"hash\".");
            if (!m_size)
                fail(DecodeError::Kind::keyNotFound, "No value associated with key \"size\".");
            // A missing or unreadable "url" falls back to the asset server.
            std::string url = m_url
                                  ? std::move(*m_url)
                                  : std::string(AssetsIndex::assetServerBaseURL) + m_hash->substr(0, 2) + "/" + *m_hash;
            index.objects.insert_or_assign(m_name, AssetsIndex::Metadata{std::move(*m_hash), *m_size, std::move(url)});
        } else if (m_depth == 1 && !m_seenObjects) {
            m_key.clear();
            fail(DecodeError::Kind::keyNotFound, "No value associated with key \"objects\".");
        }
        --m_depth;
        m_key.clear();
        return true;
    }
    bool start_array(std::size_t) override {
        if (m_skipping || opensSkipped()) {
            ++m_skipping;
            return true;
        }
        return scalar("an array");
    }
    bool end_array() override {
        --m_skipping;
        return done();
    }
    bool key(string_t& value) override {
        if (m_skipping)
            return true;
        if (m_depth == 2)
            m_name = value;
        m_key = std::move(value);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        throw DecodeError(DecodeError::Kind::dataCorrupted, {},
                          std::string("The given data was not valid JSON. ") + e.what());
    }

private:
    // A value the index does not read (another key, or "url" of another type) is skipped whole.
    bool opensSkipped() const {
        if (m_depth == 1)
            return m_key != "objects";
        if (m_depth == 3)
            return m_key == "url" || (m_key != "hash" && m_key != "size");
        return false;
    }
    bool inField(const char* name) const { return !m_skipping && m_depth == 3 && m_key == name; }
    bool done() {
        if (!m_skipping)
            m_key.clear();
        return true;
    }
    // A scalar where the index expects something else, or one it does not read.
    bool scalar(const char* found) {
        if (m_skipping)
            return true;
        if (m_depth == 0)
            fail(DecodeError::Kind::typeMismatch, std::string("Expected an object but found ") + found + " instead.");
        if (m_depth == 1 && m_key == "objects")
            fail(std::string(found) == "null" ? DecodeError::Kind::valueNotFound : DecodeError::Kind::typeMismatch,
                 std::string("Expected an object but found ") + found + " instead.");
        if (m_depth == 2)
            fail(std::string(found) == "null" ? DecodeError::Kind::valueNotFound : DecodeError::Kind::typeMismatch,
                 std::string("Expected an object but found ") + found + " instead.");
        if (m_depth == 3 && (m_key == "hash" || m_key == "size")) {
            const char* expected = m_key == "hash" ? "a string" : "a number";
            fail(std::string(found) == "null" ? DecodeError::Kind::valueNotFound : DecodeError::Kind::typeMismatch,
                 std::string("Expected ") + expected + " but found " + found + " instead.");
        }
        return done();
    }
    [[noreturn]] void fail(DecodeError::Kind kind, std::string detail) const {
        CodingPath path;
        if (m_depth >= 1 && (m_depth > 1 || !m_key.empty()))
            path.push_back({"objects", -1});
        if (m_depth >= 2 && (m_depth > 2 || !m_key.empty()))
            path.push_back({m_name, -1});
        if (m_depth >= 3 && !m_key.empty())
            path.push_back({m_key, -1});
        throw DecodeError(kind, std::move(path), std::move(detail));
    }

    int m_depth = 0;    // objects entered: 1 the root, 2 "objects", 3 an entry
    int m_skipping = 0; // nesting inside a skipped value
    bool m_seenObjects = false;
    std::string m_key;
    std::string m_name;
    std::optional<std::string> m_hash;
    std::optional<std::uint64_t> m_size;
    std::optional<std::string> m_url;
};

} // namespace

AssetsIndex AssetsIndex::decode(const QByteArray& bytes) {
    AssetsIndexReader reader;
    nlohmann::json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &reader);
    return std::move(reader.index);
}

bool keepsAsset(const std::string& name, const std::optional<VersionPatch>& patch) {
    return !patch || !patch->removeIcon || name.find("icon") == std::string::npos;
}

std::map<std::string, AssetsIndex::Metadata>
filterAssetObjects(const std::map<std::string, AssetsIndex::Metadata>& objects,
                   const std::optional<VersionPatch>& patch) {
    if (!patch || !patch->removeIcon)
        return objects;
    std::map<std::string, AssetsIndex::Metadata> kept;
    for (const auto& [name, metadata] : objects)
        if (keepsAsset(name, patch))
            kept.emplace(name, metadata);
    return kept;
}

QCoro::Task<void> InstallationManager::downloadAssets(const VersionPackage& package,
                                                      const std::optional<VersionPatch>& patch,
                                                      DownloadManager::ProgressHandler progress, CancelToken token,
                                                      std::shared_ptr<HeldLines> lines) {
    const auto removeIcons = patch;
    const VersionPackage::AssetIndex record = package.assetIndex;
    if (!isSafePathSegment(record.id + ".json"))
        throw CError::filesystemError("Refusing an asset index id that is not a plain name: " + record.id);
    QByteArray bytes = co_await fetchData(record, true, token, documents());

    // The body moves into the work and is freed there once decoded: a huge index is never held twice. The
    // objects' requests are planned there too, off the thread that asks for them.
    auto storing = onPool([location = assetIndexesDirectory() / (record.id + ".json"), bytes = std::move(bytes),
                           objects = assetObjectsDirectory(), removeIcons]() mutable {
        const auto path = location.absolute();
        try {
            files::clearForFile(location.base, location.relative);
            files::write(path, bytes);
        } catch (const std::exception& e) {
            throw CError::filesystemError(genericDescription(e))
                .withDetail("writing " + path.string())
                .withCause(cause::file("write", path.string(), e));
        }
        AssetsIndex index;
        try {
            index = AssetsIndex::decode(bytes);
            bytes = QByteArray();
        } catch (const DecodeError& e) {
            throw CError::decodingError(e.shortDescription())
                .withDetail("asset index " + path.string() + ": " + e.what())
                .withCause(cause::document("The asset index " + path.string(), e));
        }
        std::vector<DownloadManager::DownloadRequest> requests;
        requests.reserve(index.objects.size());
        // The index is taken apart as the requests are built, so that the two are never held whole at once.
        while (!index.objects.empty()) {
            auto node = index.objects.extract(index.objects.begin());
            if (!keepsAsset(node.key(), removeIcons))
                continue;
            auto& metadata = node.mapped();
            if (!isHexDigest(metadata.hash))
                throw CError::filesystemError("Refusing asset \"" + node.key() + "\" whose hash is not 40 hex digits");
            Location destination = objects / metadata.hash.substr(0, 2) / metadata.hash;
            requests.push_back(
                {{std::move(metadata.url), std::move(metadata.hash), metadata.size}, std::move(destination)});
        }
        return requests;
    });
    std::vector<DownloadManager::DownloadRequest> requests = co_await storing;
    DownloadManager batch(std::move(requests), "Asset Collection");
    batch.setLines(std::move(lines));
    co_await batch.download(std::move(progress), std::move(token));
}

} // namespace hm
