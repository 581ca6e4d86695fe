// SPDX-License-Identifier: MIT
// Digests of files taken ahead of the checks that need them: a warm launch hashes the files its kept documents
// name while its requests are still out, and a download's check then takes the digest of the file as it still is
// instead of reading it again. A file changed since (another inode, size, modification or change time) is read
// again, as is one that had changed just before it was hashed; nothing is remembered once no hashing ahead is
// wanted any more.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hm {

class FileDigests {
public:
    // Hashes, on the pool and behind any other work there, the files that `listing` names (it runs on the pool
    // too), until all are done or this goes. While any lives, digests are remembered. One made while another of
    // the same name lives lists nothing (the files are those already hashed ahead).
    class Ahead {
    public:
        Ahead(std::string name, std::function<std::vector<std::filesystem::path>()> listing);
        // The same with the files told in batches, each hashed from the moment it is told: `listing` calls
        // `tell` for each batch (the documents' files, say, before the asset index is read).
        using Tell = std::function<void(std::vector<std::filesystem::path>)>;
        Ahead(std::string name, std::function<void(const Tell& tell)> listing);
        ~Ahead();
        Ahead(const Ahead&) = delete;
        Ahead& operator=(const Ahead&) = delete;

    private:
        struct Run;
        std::shared_ptr<Run> m_run;
    };

    // The SHA-1 digest of the whole file, taken ahead where the file is unchanged since, else read now (a
    // check that meets the file being hashed ahead waits for that digest). Nothing when it cannot be read.
    static std::optional<std::string> sha1Of(const std::filesystem::path& path);
};

} // namespace hm
