// SPDX-License-Identifier: MIT
// Helpers for the sign-in tests: a private runtime folder for the URL hand-off, standard error captured like
// standard output, and waiting for futures.
#pragma once

#include "support/QtPrinting.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <QFuture>

#include <qcoro/qcorofuture.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace hm::test {

// XDG_RUNTIME_DIR pointed at a fresh 0700 folder for the test's life, so hand-off sockets of parallel tests
// never meet. BROWSER is cleared: a test sets the one it plays.
class PrivateRuntime {
public:
    PrivateRuntime() {
        ::chmod(m_dir.path().c_str(), 0700);
        m_saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(m_dir.path().string()));
        qunsetenv("BROWSER");
    }
    ~PrivateRuntime() {
        qputenv("XDG_RUNTIME_DIR", m_saved);
        qunsetenv("BROWSER");
    }
    std::filesystem::path path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    QByteArray m_saved;
};

// Captures what the process (and children started meanwhile) write to standard error.
class CapturedStderr {
public:
    CapturedStderr() {
        std::fflush(stderr);
        char name[] = "/tmp/hearthmark-stderr-XXXXXX";
        const int fd = ::mkstemp(name);
        m_path = name;
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStderr() { text(); }
    std::string text() {
        if (!m_done) {
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_done = true;
            if (FILE* file = std::fopen(m_path.c_str(), "rb")) {
                char buffer[4096];
                for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
                    m_text.append(buffer, n);
                std::fclose(file);
            }
            ::unlink(m_path.c_str());
        }
        return m_text;
    }

private:
    int m_saved = -1;
    std::string m_path;
    bool m_done = false;
    std::string m_text;
};

inline void waitFor(QFuture<void> future) {
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> {
        if (f.isValid())
            co_await f;
    };
    runTask(wait(future));
}

} // namespace hm::test
