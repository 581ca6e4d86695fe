// SPDX-License-Identifier: MIT
// A tmpfs of a given size mounted on a fresh folder for the life of the object, to see what a full disk does.
// Mounting needs the privilege to do so; where it is missing, `mounted()` is false and tests skip.
#pragma once

#include <QTemporaryDir>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace hm::test {

class SmallFilesystem {
public:
    explicit SmallFilesystem(std::size_t bytes) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", m_dir.path().toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) ==
            0)
            m_mounted = true;
        else
            m_reason = std::strerror(errno);
    }
    ~SmallFilesystem() {
        // Unmounted before the temporary folder is removed, so nothing is ever removed across the mount.
        if (m_mounted)
            ::umount2(m_dir.path().toLocal8Bit().constData(), MNT_DETACH);
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& reason() const { return m_reason; }
    std::filesystem::path path() const { return m_dir.path().toStdString(); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    std::string m_reason;
};

} // namespace hm::test
