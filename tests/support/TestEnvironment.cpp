// SPDX-License-Identifier: MIT
#include "TestEnvironment.h"

#include "foundation/Files.h"
#include "localservice/ZipWriter.h"

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace hm::test {

// Supplies tests with fixture bytes, throwing when a file yields none, and with small jars built
// in a short-lived folder. Standard output is captured at descriptor level through a temporary
// file, which the first text() call reads back after restoring the saved descriptor. Nested
// captures must end in reverse order, since each restores the output it found.
std::filesystem::path fixturePath(const std::string& relativePath) {
    return std::filesystem::path(HEARTHMARK_FIXTURES) / relativePath;
}

QByteArray fixture(const std::string& relativePath) {
    auto bytes = files::tryRead(fixturePath(relativePath));
    if (!bytes)
        throw std::runtime_error("missing fixture " + relativePath);
    return *bytes;
}

QByteArray smallJar(const std::string& text) {
    TempDir dir;
    const auto path = dir.path() / "small.jar";
    {
        // This block destroys the writer before the archive is read back.
        tools::ZipWriter zip(path);
        zip.addFile("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n");
        zip.addFile("content.txt", QByteArray::fromStdString(text));
    }
    return *files::tryRead(path);
}

TempDir::TempDir() {
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

CapturedStdout::CapturedStdout() {
    // Text buffered earlier goes to the old output, not into the capture.
    std::fflush(stdout);
    char name[] = "/tmp/hearthmark-stdout-XXXXXX";
    const int fd = ::mkstemp(name);
    m_path = name;
    m_saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

std::string CapturedStdout::text() {
    // Only the first call ends the capture; later calls return the same text.
    if (!m_done) {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_done = true;
        if (auto bytes = files::tryRead(m_path))
            m_text = bytes->toStdString();
        ::unlink(m_path.c_str());
    }
    return m_text;
}

// Restores standard output even if the test never asked for the text.
CapturedStdout::~CapturedStdout() {
    text();
}

} // namespace hm::test
