// SPDX-License-Identifier: MIT
#include "Revalidation.h"

#include "core/OfflineStore.h"
#include "foundation/DocumentStore.h"
#include "foundation/Transfer.h"
#include "installation/InstallationManager.h"
#include "installation/JavaRuntime.h"
#include "installation/VersionPatch.h"

#include <set>

namespace hm {

namespace {

// The replacements that applying the kept patch fetched for the kept document: the client jar when the patch
// names one, and every library file it replaced.
std::vector<std::string> replacementURLs(const DocumentStore& documents, const QUrl& patchURL,
                                         const VersionPackage& package) {
    std::vector<std::string> urls;
    const auto kept = documents.storedDocument(patchURL);
    if (!kept)
        return urls;
    std::optional<VersionPatch> patch;
    try {
        patch = VersionPatch::decode(*kept);
    } catch (const std::exception&) {
        return urls;
    }
    std::set<std::string> seen;
    auto add = [&](const std::string& url) {
        if (seen.insert(url).second)
            urls.push_back(url);
    };
    if (patch->clientJarURL)
        add(*patch->clientJarURL);
    for (const auto& library : package.libraries) {
        if (library.downloads.artifact && library.downloads.artifact->replaced)
            add(library.downloads.artifact->url);
        if (library.downloads.classifiers)
            for (const auto& [key, artifact] : *library.downloads.classifiers)
                if (artifact.replaced)
                    add(artifact.url);
    }
    return urls;
}

} // namespace

std::unique_ptr<RequestsAhead> revalidateAhead(RevalidationAhead what) {
    std::string name = what.serviceBase.toString(QUrl::FullyEncoded).toStdString() + " " + what.versionId;
    return std::make_unique<RequestsAhead>(std::move(name), [what](const RequestsAhead::Ask& ask) {
        const auto base =
            what.launcherDirectory ? what.launcherDirectory : InstallationManager::defaultLauncherDirectory();
        const DocumentStore documents(base);
        if (what.startUp) {
            ask({preflightRequestURL(*what.startUp), {}, documentLimits()});
            ask(documentRevalidation(documents, what.startUp->manifestURL));
        }
        if (!base)
            return;
        const auto kept = OfflineStore(*base, what.serviceBase).version(what.versionId);
        if (!kept)
            return;
        const bool appleSilicon = what.platform.isAppleSilicon();
        const QUrl patchURL = versionPatchURL(what.serviceBase, what.versionId);
        if (appleSilicon && patchURL.isValid())
            ask(documentRevalidation(documents, patchURL));
        if (!what.ownJava) {
            const std::int64_t major = kept->package.javaVersion ? kept->package.javaVersion->majorVersion : 8;
            const QUrl runtime = appleSilicon ? javaVersionInfoURL(what.serviceBase, major) : what.runtimeIndex;
            if (runtime.isValid() && !runtime.isEmpty())
                ask(documentRevalidation(documents, runtime));
        }
        if (!appleSilicon || !patchURL.isValid())
            return;
        for (const std::string& url : replacementURLs(documents, patchURL, kept->package)) {
            const QUrl key(QString::fromStdString(url), QUrl::StrictMode);
            if (!key.isValid())
                continue;
            EarlyRequest request{key, {}, replacementLimits()};
            if (const auto replacement = documents.document(key);
                replacement && replacement->validators.canRevalidate())
                request.headers = replacement->validators.conditionalHeaders();
            ask(std::move(request));
        }
    });
}

} // namespace hm
