// SPDX-License-Identifier: MIT
#include "LaunchLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace hm {

namespace {

// The program's name as QLockFile gives it: the file name of the running executable.
QString programName() {
#ifdef Q_OS_LINUX
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", target.data(), static_cast<size_t>(target.size()));
    if (n > 0) {
        target.truncate(n);
        if (constexpr char deleted[] = " (deleted)"; target.endsWith(deleted))
            target.chop(sizeof deleted - 1);
        return QFileInfo(QFile::decodeName(target)).fileName();
    }
#endif
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

// Both of QLockFile's own locks on the file: one for the local filesystem, one for a networked one.
void lockNatively(int fd) {
    ::flock(fd, LOCK_EX | LOCK_NB);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ::fcntl(fd, F_SETLK, &whole);
}

} // namespace

QByteArray LaunchLock::contents() {
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n' + programName().toUtf8() + '\n' +
           QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() +
           '\n';
}

std::unique_ptr<LaunchLock> LaunchLock::tryCreate(const QString& path, Outcome* outcome) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *outcome = errno == EEXIST ? Outcome::held : Outcome::denied;
        return nullptr;
    }
    // As QLockFile does: the file's locks first (a filesystem without them still takes the file), then its owner.
    lockNatively(fd);
    const QByteArray bytes = contents();
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    if (written != bytes.size()) {
        ::close(fd);
        ::unlink(name.constData());
        *outcome = Outcome::denied;
        return nullptr;
    }
    *outcome = Outcome::taken;
    return std::unique_ptr<LaunchLock>(new LaunchLock(path, fd));
}

LaunchLock::~LaunchLock() {
    ::close(m_fd);
    ::unlink(QFile::encodeName(m_path).constData());
}

} // namespace hm
