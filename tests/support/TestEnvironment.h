// SPDX-License-Identifier: MIT
// Helpers for tests: a private temporary folder, fixture files, captured standard output.
#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <filesystem>
#include <string>

namespace hm::test {

QByteArray fixture(const std::string& relativePath);
std::filesystem::path fixturePath(const std::string& relativePath);

// A small, intact jar (zip) archive whose one entry holds the text: what a patch's replacement files are.
QByteArray smallJar(const std::string& text);

// A fresh folder that is removed at the end of the test.
class TempDir {
public:
    TempDir();
    std::filesystem::path path() const { return m_dir.path().toStdString(); }

private:
    QTemporaryDir m_dir;
};

// Captures what the process writes to standard output while it lives.
class CapturedStdout {
public:
    CapturedStdout();
    ~CapturedStdout();
    std::string text();

private:
    int m_saved = -1;
    std::string m_path;
    bool m_done = false;
    std::string m_text;
};

} // namespace hm::test
