#include "LineChecks.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <QByteArray>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/sysmacros.h>
#endif

#include <cerrno>
#endif

namespace linecheck {

#ifdef Q_OS_UNIX

namespace {

#ifdef Q_OS_LINUX
// A process's controlling terminal as /proc/PID/stat gives it (tty_nr, the
// seventh field), or -1. The second field, the command name, may hold
// blanks and parentheses: the fields are counted from its last ')'.
long long ControllingTty(const QByteArray& stat) {
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return -1;
    const QList<QByteArray> f = stat.mid(close + 1).simplified().split(' ');
    // state ppid pgrp session tty_nr
    if (f.size() < 5) return -1;
    bool ok = false;
    const long long tty = f[4].toLongLong(&ok);
    return ok ? tty : -1;
}

// Whether any process has the character device `rdev` as its controlling
// terminal. TIOCGPGRP tells this only of the caller's own terminal here, so
// the processes' own word is read instead.
bool AnyProcessOnTty(dev_t rdev) {
    const unsigned maj = major(rdev), min = minor(rdev);
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        if (pid.isEmpty() || !pid[0].isDigit()) continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const long long tty = ControllingTty(f.read(4096));
        if (tty <= 0) continue;
        // The kernel's encoding: minor low byte, major, then minor's rest.
        const unsigned tmaj = unsigned((tty >> 8) & 0xfff);
        const unsigned tmin = unsigned((tty & 0xff) | ((tty >> 12) & 0xfff00));
        if (tmaj == maj && tmin == min) return true;
    }
    return false;
}
#endif

}  // namespace

PathLook LookAt(const QString& path) {
    PathLook look;
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    if (::stat(p.constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) look.kind = PathKind::Missing;
        if (errno == EACCES) look.denied = true;
        return look;
    }
    if (S_ISDIR(st.st_mode)) {
        look.kind = PathKind::Folder;
        return look;
    }
    if (S_ISREG(st.st_mode)) {
        look.kind = PathKind::RegularFile;
        return look;
    }
    if (!S_ISCHR(st.st_mode)) {
        look.kind = PathKind::NotTerminal;
        return look;
    }
    // Opening a terminal without taking it as ours changes nothing on it.
    const int fd = ::open(p.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Busy or absent hardware: the port's own open says why.
        if (errno == EACCES || errno == EPERM) look.denied = true;
        return look;
    }
    if (!::isatty(fd)) {
        look.kind = PathKind::NotTerminal;
        ::close(fd);
        return look;
    }
    look.kind = PathKind::Terminal;
    struct stat open {};
    if (::fstat(fd, &open) == 0) {
#ifdef TIOCGPGRP
        pid_t pgrp = 0;
        if (::ioctl(fd, TIOCGPGRP, &pgrp) == 0 && pgrp > 0) look.session = true;
#endif
#ifdef Q_OS_LINUX
        if (!look.session) look.session = AnyProcessOnTty(open.st_rdev);
#endif
    }
    ::close(fd);
    return look;
}

bool IsSessionTerminal(const QString& path) { return LookAt(path).session; }

bool HungUp(qintptr handle) {
    if (handle < 0) return false;
    pollfd p{int(handle), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool StillNames(const QString& path, qintptr handle) {
    if (handle < 0) return true;
    struct stat byName {
    }, open{};
    if (::fstat(int(handle), &open) != 0) return true;
    if (::stat(QFile::encodeName(path).constData(), &byName) != 0) return errno != ENOENT && errno != ENOTDIR;
    if (!S_ISCHR(open.st_mode)) return true;
    return byName.st_rdev == open.st_rdev;
}

bool IsPseudoTerminalName(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
    return path.startsWith(QLatin1String("/dev/pts/"));
}

bool AccessDenied(const QString& path) {
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0 && errno == EACCES;
}

#else

PathLook LookAt(const QString&) { return {}; }
bool IsSessionTerminal(const QString&) { return false; }
bool HungUp(qintptr) { return false; }
bool StillNames(const QString&, qintptr) { return true; }
bool IsPseudoTerminalName(const QString&) { return false; }
bool AccessDenied(const QString&) { return false; }

#endif

}  // namespace linecheck
