// SPDX-License-Identifier: MIT
#include "VersionPackage.h"

#include "foundation/CError.h"
#include "foundation/Log.h"

namespace hm {

namespace {

using Json = nlohmann::ordered_json;
using Package = VersionPackage;

// Converts a version document between JSON bytes and a VersionPackage. Decoding parses the bytes,
// then decodePackage builds the package through one helper for each nested part, and decodeParsed
// turns a DecodeError into a CError. Encoding goes the other way through the matching JSON
// helpers, so a field added to one side needs its counterpart on the other. A separate peek reads
// just the minimum launcher version, without needing the rest of the document to decode.
Package::ReleaseType decodeReleaseType(const JsonValue& value) {
    const std::string text = value.string();
    if (text == "release")
        return Package::ReleaseType::release;
    if (text == "snapshot")
        return Package::ReleaseType::snapshot;
    if (text == "pending")
        return Package::ReleaseType::pending;
    throw DecodeError(DecodeError::Kind::dataCorrupted, value.path(),
                      "Cannot initialize ReleaseType from invalid String value " + text);
}

const char* releaseTypeText(Package::ReleaseType type) {
    switch (type) {
    case Package::ReleaseType::release:
        return "release";
    case Package::ReleaseType::snapshot:
        return "snapshot";
    case Package::ReleaseType::pending:
        // Leaves the switch for the return below, which gives the function a result on every path
        // while each enumerator still has its own case.
        break;
    }
    return "pending";
}

Package::AssetIndex decodeAssetIndex(const JsonValue& v) {
    // The values are matched to the struct's members by position, so their order must follow the
    // declaration. Several neighbours are strings, and swapping two of them would still compile.
    // Braced values are evaluated from left to right, so the first bad field is the one reported.
    return {v["id"].string(), v["sha1"].string(), v["size"].uint64(), v["totalSize"].uint64(), v["url"].string()};
}

Package::Downloads::Download decodeDownload(const JsonValue& v) {
    return {v["sha1"].string(), v["size"].uint64(), v["url"].string()};
}

Package::Library::Download::Artifact decodeArtifact(const JsonValue& v) {
    return {v["path"].string(), v["sha1"].string(), v["size"].uint64(), v["url"].string()};
}

Package::Library decodeLibrary(const JsonValue& v) {
    Package::Library library;
    library.name = v["name"].string();
    // The "downloads" object itself is required, but both of its parts are optional: a library may
    // have a plain artifact, classifiers, both or neither.
    const JsonValue downloads = v["downloads"];
    downloads.requireObject();
    if (const auto artifact = downloads.optional("artifact"))
        library.downloads.artifact = decodeArtifact(*artifact);
    if (const auto classifiers = downloads.optional("classifiers")) {
        // The map is stored even when it stays empty, which keeps an empty "classifiers" object
        // distinct from an absent one. Being a sorted map, it also makes libraryJson write the
        // classifiers in key order, not in the order of the document.
        std::map<std::string, Package::Library::Download::Artifact> map;
        // Classifier names are taken as written.
        classifiers->forEachMember(
            [&](const std::string& key, const JsonValue& member) { map.emplace(key, decodeArtifact(member)); });
        library.downloads.classifiers = std::move(map);
    }
    if (const auto natives = v.optional("natives")) {
        natives->requireObject();
        library.natives = Package::Library::Natives{natives->optionalString("linux"), natives->optionalString("osx"),
                                                    natives->optionalString("windows")};
    }
    // Absent rules stay unset and an empty list stays a list. Both allow the library when
    // evaluated, but only the second is written back as "rules".
    if (const auto rules = v.optional("rules"))
        library.rules = Rule::decodeList(*rules);
    return library;
}

// Fields are read in a fixed order and the first one that fails throws, so a document with several
// faults reports the earliest in this order and no partly filled package gets out. Keys that are
// not read here are not kept, and an encoded package therefore lacks them.
Package decodePackage(const JsonValue& root) {
    Package p;
    p.id = root["id"].string();
    p.complianceLevel = root["complianceLevel"].int64();
    p.mainClass = root["mainClass"].string();
    p.minimumLauncherVersion = root["minimumLauncherVersion"].uint64();
    p.releaseTime = root["releaseTime"].timestamp();
    p.time = root["time"].timestamp();
    p.type = decodeReleaseType(root["type"]);
    p.arguments = Arguments::decode(root["arguments"]);
    p.assetIndex = decodeAssetIndex(root["assetIndex"]);
    p.assets = root["assets"].string();
    // The client and server downloads are both required, while the mappings of each may be missing
    // and then stay unset.
    const JsonValue downloads = root["downloads"];
    p.downloads.client = decodeDownload(downloads["client"]);
    if (const auto mappings = downloads.optional("clientMappings"))
        p.downloads.clientMappings = decodeDownload(*mappings);
    p.downloads.server = decodeDownload(downloads["server"]);
    if (const auto mappings = downloads.optional("serverMappings"))
        p.downloads.serverMappings = decodeDownload(*mappings);
    p.libraries = root["libraries"].array(decodeLibrary);
    // The client logging part is required down to its file; a document without it does not decode.
    const JsonValue client = root["logging"]["client"];
    const JsonValue file = client["file"];
    p.logging.client = {client["argument"].string(),
                        {file["id"].string(), file["sha1"].string(), file["size"].uint64(), file["url"].string()},
                        client["type"].string()};
    if (const auto java = root.optional("javaVersion"))
        p.javaVersion = Package::JavaVersion{(*java)["component"].string(), (*java)["majorVersion"].int64()};
    return p;
}

Json downloadJson(const Package::Downloads::Download& d) {
    Json json;
    json["sha1"] = d.sha1;
    json["size"] = d.size;
    json["url"] = d.url;
    return json;
}

Json artifactJson(const Package::Library::Download::Artifact& a) {
    Json json;
    json["path"] = a.path;
    json["sha1"] = a.sha1;
    json["size"] = a.size;
    json["url"] = a.url;
    return json;
}

Json libraryJson(const Package::Library& library) {
    Json json;
    json["name"] = library.name;
    // Starts as an object because a default Json is null. A library with neither artifact nor
    // classifiers must be written with "downloads": {}, since decodeLibrary refuses anything but
    // an object there.
    auto downloads = Json::object();
    if (library.downloads.artifact)
        downloads["artifact"] = artifactJson(*library.downloads.artifact);
    if (library.downloads.classifiers) {
        auto classifiers = Json::object();
        for (const auto& [key, artifact] : *library.downloads.classifiers)
            classifiers[key] = artifactJson(artifact);
        downloads["classifiers"] = std::move(classifiers);
    }
    json["downloads"] = std::move(downloads);
    if (library.natives) {
        auto natives = Json::object();
        if (library.natives->linux)
            natives["linux"] = *library.natives->linux;
        if (library.natives->osx)
            natives["osx"] = *library.natives->osx;
        if (library.natives->windows)
            natives["windows"] = *library.natives->windows;
        json["natives"] = std::move(natives);
    }
    if (library.rules) {
        // An explicit array keeps an empty rule list as [] instead of null, which Rule::decodeList
        // could not read as a list.
        auto rules = Json::array();
        for (const auto& rule : *library.rules)
            rules.push_back(rule.toJson());
        json["rules"] = std::move(rules);
    }
    return json;
}

// The ordered JSON type keeps keys as inserted, so the order of these assignments is the order in
// the encoded document. Optional parts are left out when unset and never written as null, so
// decoding finds them absent again.
Json packageJson(const Package& p) {
    Json json;
    json["id"] = p.id;
    json["complianceLevel"] = p.complianceLevel;
    json["mainClass"] = p.mainClass;
    json["minimumLauncherVersion"] = p.minimumLauncherVersion;
    // Times are held as parsed values, so the text is produced anew by formatTimestamp and not
    // copied from the document that was read.
    json["releaseTime"] = formatTimestamp(p.releaseTime);
    json["time"] = formatTimestamp(p.time);
    json["type"] = releaseTypeText(p.type);
    json["arguments"] = p.arguments.toJson();
    Json assetIndex;
    assetIndex["id"] = p.assetIndex.id;
    assetIndex["sha1"] = p.assetIndex.sha1;
    assetIndex["size"] = p.assetIndex.size;
    assetIndex["totalSize"] = p.assetIndex.totalSize;
    assetIndex["url"] = p.assetIndex.url;
    json["assetIndex"] = std::move(assetIndex);
    json["assets"] = p.assets;
    Json downloads;
    downloads["client"] = downloadJson(p.downloads.client);
    if (p.downloads.clientMappings)
        downloads["clientMappings"] = downloadJson(*p.downloads.clientMappings);
    downloads["server"] = downloadJson(p.downloads.server);
    if (p.downloads.serverMappings)
        downloads["serverMappings"] = downloadJson(*p.downloads.serverMappings);
    json["downloads"] = std::move(downloads);
    // As with the rules, an explicit array makes a package without libraries give [], which the
    // required "libraries" list can be read from.
    auto libraries = Json::array();
    for (const auto& library : p.libraries)
        libraries.push_back(libraryJson(library));
    json["libraries"] = std::move(libraries);
    const auto& client = p.logging.client;
    Json file;
    file["id"] = client.file.id;
    file["sha1"] = client.file.sha1;
    file["size"] = client.file.size;
    file["url"] = client.file.url;
    Json loggingClient;
    loggingClient["argument"] = client.argument;
    loggingClient["file"] = std::move(file);
    loggingClient["type"] = client.type;
    // Indexing a missing key creates it, and indexing the resulting null with a string makes it an
    // object, so "logging" needs no object of its own first.
    json["logging"]["client"] = std::move(loggingClient);
    if (p.javaVersion) {
        Json java;
        java["component"] = p.javaVersion->component;
        java["majorVersion"] = p.javaVersion->majorVersion;
        json["javaVersion"] = std::move(java);
    }
    return json;
}

} // namespace

namespace {

// The parse step is passed in as a callable so that it runs inside the try block: malformed JSON
// and a missing field then reach the caller as the same kind of CError. The full description goes
// to the log and the detail, the short one becomes the message.
template <typename Parse> VersionPackage decodeParsed(Parse parse) {
    try {
        // The parsed document is a named local so that it outlives the JsonValue made from it for
        // the whole of decodePackage.
        const nlohmann::json document = parse();
        return decodePackage(JsonValue(document, true));
    } catch (const DecodeError& e) {
        logLine(e.what());
        throw CError::decodingError(e.shortDescription())
            .withDetail(std::string("version document: ") + e.what())
            .withCause(cause::document("The version document", e));
    }
}

} // namespace

VersionPackage VersionPackage::decode(const QByteArray& bytes) {
    return decodeParsed([&] { return parseJson(bytes); });
}

// For a caller that gives up its bytes. The parsed document and the raw text are then not both
// held while the package is built, which lowers peak memory for a large document.
VersionPackage VersionPackage::decode(QByteArray&& bytes) {
    return decodeParsed([&] {
        nlohmann::json document = parseJson(bytes);
        // Must come after parsing, which still needs the text. This empties the caller's array
        // too, as the parameter is a reference to it; if parsing throws, the array keeps its
        // contents. The buffer itself is freed only when no other QByteArray shares it.
        bytes = QByteArray();
        return document;
    });
}

// Lets a caller judge a document's age before a full decode, which could fail on fields that an
// old format lacks. For example, 18 is returned as 18 even if "arguments" is missing.
std::optional<std::uint64_t> VersionPackage::peekMinimumLauncherVersion(const QByteArray& bytes) {
    try {
        return decodeJson(bytes, true, [](const JsonValue& root) -> std::optional<std::uint64_t> {
            const auto value = root.optional("minimumLauncherVersion");
            return value ? std::optional(value->uint64()) : std::nullopt;
        });
    } catch (const DecodeError&) {
        // Unreadable JSON or an unusable value gives the same answer as an absent field. The
        // caller cannot tell these apart here; a following full decode reports the actual error.
        return std::nullopt;
    }
}

QByteArray VersionPackage::encode(const VersionPackage& package) {
    try {
        // Without arguments, dump writes compact JSON on one line. It throws when a string is not
        // valid UTF-8, which is why the call sits inside the try block and reaches the caller as
        // an encoding error.
        return QByteArray::fromStdString(packageJson(package).dump());
    } catch (const nlohmann::json::exception& e) {
        throw CError::encodingError(e.what());
    }
}

} // namespace hm
