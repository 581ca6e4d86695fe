// SPDX-License-Identifier: MIT
#include "ZipWriter.h"

#include <zip.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hm::tools {

// Builds a zip archive through minizip, entry by entry, on one handle that is opened here and held
// until close() or the destructor. Files, directories and links differ in the type bits and
// payload they pass to add(), which writes the entry. addTree() walks a folder and picks one of
// the three for each path. Entries must be added before close(), which finishes the archive.
ZipWriter::ZipWriter(const std::filesystem::path& path) : m_zip(zipOpen64(path.c_str(), APPEND_STATUS_CREATE)) {
    if (!m_zip)
        throw std::runtime_error("cannot create " + path.string());
}

ZipWriter::~ZipWriter() {
    close();
}

void ZipWriter::close() {
    if (m_zip)
        zipClose(static_cast<zipFile>(m_zip), nullptr);
    // Clearing the handle lets the destructor run this again after an explicit close without
    // closing twice.
    m_zip = nullptr;
}

void ZipWriter::add(const std::string& name, const QByteArray& bytes, unsigned unixMode, bool compress) {
    zip_fileinfo info{};
    // The Unix mode belongs in the upper 16 bits: 0100644 is 0x81A4 and is stored as 0x81A40000.
    info.external_fa = static_cast<uLong>(unixMode) << 16;
    // The high byte, 3, marks the host as Unix, so extractors know to read those mode bits.
    constexpr uLong madeByUnix = (3u << 8) | 20u;
    // Negative window bits give raw deflate without a zlib header, as zip requires.
    if (zipOpenNewFileInZip4_64(static_cast<zipFile>(m_zip), name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                compress ? Z_DEFLATED : 0, compress ? 1 : 0, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, madeByUnix, 0, 1) != ZIP_OK)
        throw std::runtime_error("cannot add " + name);
    if (!bytes.isEmpty() && zipWriteInFileInZip(static_cast<zipFile>(m_zip), bytes.constData(),
                                                static_cast<unsigned>(bytes.size())) != ZIP_OK)
        throw std::runtime_error("cannot write " + name);
    zipCloseFileInZip(static_cast<zipFile>(m_zip));
}

void ZipWriter::addFile(const std::string& name, const QByteArray& bytes, unsigned mode, bool compress) {
    add(name, bytes, S_IFREG | mode, compress);
}

void ZipWriter::addDirectory(const std::string& name, unsigned mode) {
    add(name.back() == '/' ? name : name + "/", {}, S_IFDIR | mode, false);
}

void ZipWriter::addSymlink(const std::string& name, const std::string& target) {
    add(name, QByteArray::fromStdString(target), S_IFLNK | 0777, false);
}

void ZipWriter::addTree(const std::filesystem::path& folder, const std::string& prefix) {
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string name = prefix + std::filesystem::relative(it->path(), folder).generic_string();
        // Looks at the link itself; plain status() would follow it and report the target's type.
        const auto status = it->symlink_status();
        // Drops everything but permission, setuid, setgid and sticky bits; the add methods supply
        // the type.
        const unsigned mode = static_cast<unsigned>(status.permissions()) & 07777;
        if (std::filesystem::is_symlink(status)) {
            addSymlink(name, std::filesystem::read_symlink(it->path()).string());
        } else if (std::filesystem::is_directory(status)) {
            addDirectory(name, mode);
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            addFile(name, QByteArray::fromStdString(bytes.str()), mode);
        }
    }
}

} // namespace hm::tools
