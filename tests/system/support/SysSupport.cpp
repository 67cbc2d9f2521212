#include "SysSupport.h"

#include <QApplication>
#include <QDir>
#include <QAbstractButton>
#include <QPixmap>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kxsys {

// fontconfig keeps its cache to the end of the process.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

QString BuildDir() {
    const QByteArray b = qgetenv("KX_BUILD_DIR");
    return b.isEmpty() ? QStringLiteral("build") : QString::fromLocal8Bit(b);
}

// Reads one line from fd within `limit`; empty on time-out or end.
QByteArray ReadLine(int fd, std::chrono::milliseconds limit) {
    QByteArray line;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) break;
        if (c == '\n') return line;
        line.append(c);
    }
    return {};
}

}  // namespace

SimProcess::SimProcess(const QStringList& args) {
    const std::string exe = (BuildDir() + QStringLiteral("/bin/kalderix-sim")).toStdString();
    int out[2], err[2];
    if (pipe(out) != 0) return;
    if (pipe(err) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    std::vector<std::string> argStore{exe};
    for (const QString& a : args) argStore.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        // Ends with the test, also when the test dies without cleaning up.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(out[1], 1);
        dup2(err[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        ::close(err[0]);
        ::close(err[1]);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    errFd_ = err[0];
    fcntl(errFd_, F_SETFL, fcntl(errFd_, F_GETFL) | O_NONBLOCK);
    if (pid_ > 0) tty_ = QString::fromLocal8Bit(ReadLine(out[0], std::chrono::seconds(10)));
    ::close(out[0]);
}

SimProcess::~SimProcess() {
    if (pid_ > 0) Stop(SIGTERM);
    if (errFd_ >= 0) ::close(errFd_);
}

int SimProcess::Stop(int sig) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, sig);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || r < 0) {
            pid_ = -1;
            Stderr();
            return status;
        }
        usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

QString SimProcess::Stderr() {
    if (errFd_ >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(errFd_, buf, sizeof buf)) > 0) err_.append(buf, n);
    }
    return QString::fromLocal8Bit(err_);
}

namespace {

// Whether a window that failed to open the terminal at `path` may succeed
// if it tries again: the terminal is locked by another program, or was until
// a moment ago (it opens now; closed again at once). Qt's serial port locks a
// device by a file named after it (LCK..pts_N) and, on close, closes the
// device before it removes that file: for a moment the system may give the
// number to a new terminal while the old window's lock still names it.
bool WorthAnotherTry(const QString& path) {
    SerialControl probe(NamedPortLister(path));
    probe.SetCommPort(1);
    probe.SetPortOpen(true);
    const bool opened = probe.PortOpen();
    const bool busy = !opened && probe.LastFailure().kind == CommPort::Fault::Busy;
    probe.SetPortOpen(false);
    return opened || busy;
}

}  // namespace

Viewer::Viewer(const QString& tty) {
    EnsureApp();
    FrmNyr::Options o;
    o.showMessage = [](const QString&) {};  // the user closes it at once
    o.portName = tty;
    // Tests run side by side: the terminal this test's kalderix-sim was given
    // may still be locked by another test's window that has just let go of a
    // terminal of that number. A window that finds the port busy is right to
    // refuse it; this one tries again once the other has let go, as a user
    // would (for a few seconds at most).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        port_ = std::make_unique<SerialControl>(NamedPortLister(tty));
        frm_ = std::make_unique<FrmNyr>(*port_, o);
        loaded_ = frm_->Load();
        if (loaded_ || std::chrono::steady_clock::now() >= end || !WorthAnotherTry(tty)) break;
        frm_.reset();
        port_.reset();
        QThread::msleep(20);
    }
    if (loaded_) frm_->show();
}

Viewer::~Viewer() {
    frm_.reset();
    port_.reset();
}

void Viewer::Run(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

QByteArray Viewer::NextFrames(int chn, int n, std::chrono::milliseconds limit) {
    const int want = Frames(chn) + n;
    if (!WaitFor([&] { return Frames(chn) >= want; }, limit)) return {};
    return frm_->Mod().Chn[chn].Buf;
}

bool Viewer::CatchUp(std::chrono::milliseconds limit) {
    // The event loop first, so bytes the system holds for the port are in.
    Run(std::chrono::milliseconds(20));
    return WaitFor([&] { return port_->InBufferCount() < ModDef::kFrameLen; }, limit);
}

QByteArray Viewer::FrameShowing(int chn, int top, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const QByteArray f = NextFrames(chn, 1, std::max(left, std::chrono::milliseconds(1)));
        if (f.isEmpty() || TopIdx(f) == top) return f;
    }
    return {};
}

QByteArray Viewer::FrameAfterMovingTo(int chn, int top) {
    QScrollBar* bar = frm_->HScrDspTop;
    if (bar->value() == top) {
        ADD_FAILURE() << "the window already starts at " << top << ": no frame would prove anything";
        return {};
    }
    bar->setValue(top);
    if (bar->value() != top) {
        ADD_FAILURE() << "the bar does not reach " << top;
        return {};
    }
    return FrameShowing(chn, top);
}

void Viewer::Shoot(const QString& name) {
    const QString dir = BuildDir() + QStringLiteral("/system-shots");
    QDir().mkpath(dir);
    frm_->PicGrp->Image().save(dir + QLatin1Char('/') + name + QStringLiteral("-picture.png"));
    frm_->grab().save(dir + QLatin1Char('/') + name + QStringLiteral("-window.png"));
}

void Click(QAbstractButton* b) {
    // On the box itself: a wide check box takes clicks only on its box and
    // caption, not in the empty rest of its place.
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(std::min(8, b->width() / 2), b->height() / 2));
}

std::vector<int> Samples(const QByteArray& frame) {
    std::vector<int> s;
    for (int k = 0; k < 256 && k < frame.size(); ++k) s.push_back(static_cast<unsigned char>(frame[k]));
    return s;
}

int TopIdx(const QByteArray& frame) {
    if (frame.size() < 258) return -1;
    return static_cast<unsigned char>(frame[256]) + 256 * static_cast<unsigned char>(frame[257]);
}

std::vector<Edge> Edges(const QByteArray& frame) {
    const std::vector<int> s = Samples(frame);
    std::vector<Edge> out;
    if (s.size() < 2) return out;
    int lo = 255, hi = 0;
    for (int v : s) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const int half = (hi - lo) / 2;
    if (half < 8) return out;
    // A transition may take two samples (a conversion during the edge): look
    // across two steps, and count each edge once.
    for (std::size_t k = 0; k + 1 < s.size(); ++k) {
        const std::size_t j = std::min(k + 2, s.size() - 1);
        const int d = s[j] - s[k];
        if (std::abs(d) > half) {
            out.push_back({int(k), d > 0 ? 1 : -1});
            k = j - 1;
        }
    }
    return out;
}

std::pair<int, int> ColumnSpan(const QImage& img, std::initializer_list<QRgb> colors, double x) {
    const int px = int(std::floor(x / 255.0 * img.width()));
    int top = -1, bottom = -1;
    for (int y = 0; y < img.height(); ++y) {
        bool hit = false;
        for (int dx = -1; dx <= 1; ++dx) {
            const int xx = px + dx;
            if (xx < 0 || xx >= img.width()) continue;
            const QRgb p = img.pixel(xx, y);
            for (QRgb c : colors) hit = hit || p == c;
        }
        if (!hit) continue;
        if (top < 0) top = y;
        bottom = y;
    }
    return {top, bottom};
}

QString ImageHex() { return BuildDir() + QStringLiteral("/firmware/main.hex"); }

}  // namespace kxsys
