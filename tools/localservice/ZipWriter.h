// SPDX-License-Identifier: MIT
// Writes zip archives with Unix permission bits and symbolic links: runtime bundles for the demo data set, and
// archives of every shape for tests.
#pragma once

#include <QByteArray>

#include <filesystem>
#include <string>
#include <vector>

namespace hm::tools {

class ZipWriter {
public:
    explicit ZipWriter(const std::filesystem::path& path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    void addFile(const std::string& name, const QByteArray& bytes, unsigned mode = 0644, bool compress = true);
    void addDirectory(const std::string& name, unsigned mode = 0755);
    void addSymlink(const std::string& name, const std::string& target);
    // Adds every file below the folder, names relative to it, keeping modes and links.
    void addTree(const std::filesystem::path& folder, const std::string& prefix = {});
    void close();

private:
    void add(const std::string& name, const QByteArray& bytes, unsigned unixMode, bool compress);
    void* m_zip = nullptr;
};

} // namespace hm::tools
