#include "CtlFakes.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

// Qt's font database keeps fontconfig's pattern cache for the life of the
// process; the leak checker at exit would report it against every window test.
// Weak, so that a test program with its own list keeps it.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

void FakeCommPort::SetCommPort(int n) {
    if (!open_) number_ = n;
}

void FakeCommPort::SetSettings(const QString& s) {
    settings = s;
    if (open_) calls.push_back(QStringLiteral("Settings"));
}

void FakeCommPort::SetPortOpen(bool open) {
    if (!open) {
        open_ = false;
        return;
    }
    openAttempts.push_back(number_);
    open_ = present.count(number_) && !busy.count(number_) && !denied.count(number_);
    // A number the table does not hold names no port, as one beyond the
    // system's list.
    const QString name = QStringLiteral("COM%1").arg(number_);
    if (!present.count(number_))
        failure_ = {Fault::NotFound, QStringLiteral("no such port"), QString()};
    else if (denied.count(number_))
        failure_ = {Fault::Permission, QStringLiteral("permission denied"), name};
    else if (busy.count(number_))
        failure_ = {Fault::Busy, QStringLiteral("in use by another program"), name};
    else
        failure_ = {};
    if (open_) {
        calls.push_back(QStringLiteral("Open"));
        rx.append(arrivesOnOpen);
    }
}

void FakeCommPort::SetInBufferCount(int n) {
    if (!open_) return;
    calls.push_back(QStringLiteral("InBufferCount"));
    if (n == 0) rx.clear();
}

void FakeCommPort::SetInputLen(int n) {
    if (open_) calls.push_back(QStringLiteral("InputLen"));
    inputLen_ = n;
}

QByteArray FakeCommPort::Input() {
    // The length starts at 0, so nothing is handed out until SetInputLen has set a positive one.
    const QByteArray out = rx.left(inputLen_);
    rx.remove(0, out.size());
    return out;
}

void FakeCommPort::SetOutput(const QByteArray& bytes) {
    if (!open_) {
        ++writesWhileClosed;
        return;
    }
    if (onOutput) onOutput(bytes);
    outputs.push_back(bytes);
}

void FakeCommPort::SetDTREnable(bool on) {
    if (!open_) return;
    calls.push_back(QStringLiteral("DTR"));
    dtr = on;
}

void FakeCommPort::SetRTSEnable(bool on) {
    if (!open_) return;
    calls.push_back(QStringLiteral("RTS"));
    rts = on;
}

void FakeCommPort::SetCommPortName(const QString& name) {
    if (open_) return;
    bool ok = false;
    const int n = name.startsWith(QLatin1String("COM")) ? name.mid(3).toInt(&ok) : 0;
    // "COM3" gives 3; a name without the prefix or with a non-numeric tail gives 0, which opens
    // only if a test puts 0 in `present`.
    number_ = ok ? n : 0;
}

QString FakeCommPort::PortName() const { return open_ ? QStringLiteral("COM%1").arg(number_) : QString(); }

void FakeCommPort::Lose() {
    if (!open_) return;
    open_ = false;
    present.erase(number_);
    failure_ = {Fault::Gone, QStringLiteral("the device has gone"), QStringLiteral("COM%1").arg(number_)};
}

void FakeCommPort::Receive(const QByteArray& bytes) {
    rx.append(bytes);
    if (OnComm) OnComm();
}

std::vector<std::pair<int, int>> FakeCommPort::Packets() const {
    std::vector<std::pair<int, int>> out;
    for (const QByteArray& b : outputs) {
        if (b.size() != 4 || static_cast<unsigned char>(b[3]) != 255) {
            out.emplace_back(-1, -1);
            continue;
        }
        // Low byte first: bytes 5, 44, 1, 255 give (5, 300). The casts keep bytes above 127 from
        // turning negative where char is signed.
        out.emplace_back(static_cast<unsigned char>(b[0]),
                         static_cast<unsigned char>(b[1]) + 256 * static_cast<unsigned char>(b[2]));
    }
    return out;
}

std::vector<std::pair<int, int>> Pk(std::initializer_list<std::pair<int, int>> l) { return l; }

Pty::Pty() {
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0) return;
    if (grantpt(fd) != 0 || unlockpt(fd) != 0) {
        ::close(fd);
        return;
    }
    const char* name = ptsname(fd);
    if (!name) {
        ::close(fd);
        return;
    }
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    slave_ = QString::fromLocal8Bit(name);
    master_ = fd;
    // Tests run side by side: Qt's serial port locks a device by a file named
    // after it and, on close, closes the device before it removes the file,
    // so for a moment a terminal just given this number may still be locked
    // by another test's control, which would find it busy. Wait (a few
    // seconds at most) until no lock names it.
    const QString lock = QStringLiteral("LCK..") +
                         QString(slave_).remove(QStringLiteral("/dev/")).replace(QLatin1Char('/'), QLatin1Char('_'));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const auto locked = [&] {
        for (const char* dir : {"/run/lock", "/var/lock", "/tmp"})
            if (QFileInfo::exists(QString::fromLatin1(dir) + QLatin1Char('/') + lock)) return true;
        return false;
    };
    while (locked() && std::chrono::steady_clock::now() < end) QThread::msleep(10);
}

Pty::~Pty() { CloseMaster(); }

void Pty::CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

bool Pty::Write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            // A full terminal buffer or a signal is retried; `done` keeps the place after a
            // partial write.
            if (errno == EAGAIN || errno == EINTR) {
                QThread::msleep(1);
                continue;
            }
            return false;
        }
        done += n;
    }
    return true;
}

QByteArray Pty::ReadAtLeast(qsizetype want, std::chrono::milliseconds limit) {
    QByteArray got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0 && (p.revents & POLLIN)) {
            char buf[512];
            // Takes whatever is waiting, up to 512 bytes, so the result can be longer than `want`;
            // on timeout it is shorter.
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) got.append(buf, n);
        }
    }
    return got;
}
