// Nyr's processor time per frame, live: the real program on its X11 window
// (under Xvfb when no display is set), fed by kalderix-sim at wall-clock
// speed on its pseudo-terminal. The start-up message is closed with Return as
// a user would; then, over a 10 s window each:
//   1. the window as it starts (Reset's channels),
//   2. with CH2 and CH3 switched on by clicking their boxes (three traces),
//   3. then with the spectrum pane open (the F key),
//   4. then with 100 kept traces a channel as well (P twice).
// Nyr's time is the time all its threads spent on a processor, in
// nanoseconds from the scheduler (/proc/PID/task/*/schedstat), or user plus
// system time in 10 ms clock ticks (/proc/PID/stat) when a thread came or
// went during the window;
// the frames are the bytes kalderix-sim wrote to its terminal in the same
// window (/proc/PID/io), 267 to a frame. The goal is 1 ms of processor time
// per frame.
//
// Usage: bench_viewer_live [seconds]    (default 10 per window)
// Needs Xvfb and xdotool (installed by ./run) when no display is set.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include "wire.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

constexpr double kGoalMs = 1.0;
constexpr int kFrameBytes = wire::kFrameLen;

// User plus system time of a process and all its threads, in milliseconds.
std::optional<double> ProcessCpuMs(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray s = f.readAll();
    // The command name may hold spaces: the fields start after its ')'.
    const qsizetype close = s.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    const QList<QByteArray> fields = s.mid(close + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line; 12 and 13 after ')'.
    if (fields.size() < 13) return std::nullopt;
    const double tick = double(sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / tick;
}

// Time on a processor of each thread of a process so far, in milliseconds
// (nanoseconds counted by the scheduler: finer than the clock ticks above).
std::optional<QMap<QString, double>> ThreadRunMs(qint64 pid) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty()) return std::nullopt;
    QMap<QString, double> ms;
    for (const QString& id : ids) {
        QFile f(tasks.filePath(id) + QStringLiteral("/schedstat"));
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        bool ok = false;
        const double ns = f.readAll().split(' ').value(0).toDouble(&ok);
        if (!ok) return std::nullopt;
        ms.insert(id, ns / 1.0e6);
    }
    return ms;
}

// What the process's threads spent between two readings of ThreadRunMs; none
// when a thread came or went in between (its time would be missed).
std::optional<double> RunMsBetween(const std::optional<QMap<QString, double>>& a,
                                   const std::optional<QMap<QString, double>>& b) {
    if (!a || !b || a->keys() != b->keys()) return std::nullopt;
    double sum = 0;
    for (auto it = b->cbegin(); it != b->cend(); ++it) sum += it.value() - a->value(it.key());
    return sum;
}

// Bytes a process has written (write(2) and the like) so far.
std::optional<qint64> WrittenBytes(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/io").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("wchar:")) return line.mid(6).trimmed().toLongLong();
    return std::nullopt;
}

// A child process that is ended (terminate, then kill) when the object goes.
struct Child {
    std::unique_ptr<QProcess> p = std::make_unique<QProcess>();
    ~Child() {
        if (p->state() == QProcess::NotRunning) return;
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
};

bool Run(const QString& program, const QStringList& args, const QProcessEnvironment& env, int ms = 5000) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    return p.waitForFinished(ms) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// xdotool's answer (the first window id) or empty.
QString FindWindow(const QString& name, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), name});
    if (!p.waitForFinished(5000) || p.exitCode() != 0) return {};
    return QString::fromLatin1(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).value(0);
}

// Times the process was woken (voluntary context switches, all threads).
std::optional<qint64> Wakeups(qint64 pid) {
    qint64 sum = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty()) return std::nullopt;
    for (const QString& id : ids) {
        QFile f(tasks.filePath(id) + QStringLiteral("/status"));
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:")) sum += line.mid(24).trimmed().toLongLong();
    }
    return sum;
}

struct Window {
    double cpuMs = 0;
    qint64 bytes = 0;
    qint64 wakeups = 0;
    double seconds = 0;
    bool fine = false;  // cpuMs from the scheduler's nanoseconds, not clock ticks
};

std::optional<Window> Measure(qint64 nyr, qint64 sim, int seconds) {
    const auto r0 = ThreadRunMs(nyr);
    const auto c0 = ProcessCpuMs(nyr);
    const auto w0 = WrittenBytes(sim);
    const auto k0 = Wakeups(nyr);
    QElapsedTimer t;
    t.start();
    QThread::msleep(unsigned(seconds) * 1000u);
    const auto r1 = ThreadRunMs(nyr);
    const auto c1 = ProcessCpuMs(nyr);
    const auto w1 = WrittenBytes(sim);
    const auto k1 = Wakeups(nyr);
    if (!c0 || !c1 || !w0 || !w1 || !k0 || !k1) return std::nullopt;
    const auto run = RunMsBetween(r0, r1);
    return Window{run ? *run : *c1 - *c0, *w1 - *w0, *k1 - *k0, double(t.elapsed()) / 1000.0, run.has_value()};
}

void Print(const char* what, const Window& w) {
    const double frames = double(w.bytes) / kFrameBytes;
    const double perFrame = frames > 0 ? w.cpuMs / frames : 0.0;
    std::printf(
        "%s: %.0f frames in %.1f s (%.1f per second), Nyr %.1f ms processor time (%s; %.2f %% of a core): "
        "%.3f ms per frame, woken %.0f times a frame; against the goal of %.1f ms: ratio %.3f (at most 1 "
        "meets it)\n",
        what, frames, w.seconds, frames / w.seconds, w.cpuMs, w.fine ? "scheduler" : "clock ticks",
        w.cpuMs / (w.seconds * 10.0), perFrame, frames > 0 ? double(w.wakeups) / frames : 0.0, kGoalMs,
        perFrame / kGoalMs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const QString bin = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")).absolutePath();
    const QString nyrPath = bin + QStringLiteral("/Nyr"), simPath = bin + QStringLiteral("/kalderix-sim");
    for (const QString& p : {nyrPath, simPath})
        if (!QFileInfo(p).isExecutable()) {
            std::printf("bench_viewer_live: %s was not built\n", qPrintable(p));
            return 1;
        }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));  // the real window system
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    Child xvfb;
    if (env.value(QStringLiteral("DISPLAY")).isEmpty()) {
        int num = 99;
        while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(num)) ||
               QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(num)))
            ++num;
        xvfb.p->start(QStringLiteral("Xvfb"),
                      {QStringLiteral(":%1").arg(num), QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!xvfb.p->waitForStarted(5000)) {
            std::printf("bench_viewer_live: Xvfb did not start\n");
            return 1;
        }
        for (int i = 0; i < 100 && !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(num)); ++i)
            QThread::msleep(100);
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(num));
    }

    Child sim;
    sim.p->setProcessEnvironment(env);
    sim.p->start(simPath, {});
    if (!sim.p->waitForStarted(5000) || !sim.p->waitForReadyRead(10000)) {
        std::printf("bench_viewer_live: kalderix-sim did not start\n");
        return 1;
    }
    while (!sim.p->canReadLine() && sim.p->waitForReadyRead(5000)) {}
    const QString tty = QString::fromLocal8Bit(sim.p->readLine()).trimmed();

    Child nyr;
    nyr.p->setProcessEnvironment(env);
    nyr.p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    nyr.p->start(nyrPath, {QStringLiteral("--port"), tty});
    if (!nyr.p->waitForStarted(5000)) {
        std::printf("bench_viewer_live: Nyr did not start\n");
        return 1;
    }
    // Close the start-up message as a user would.
    for (int i = 0; i < 100 && FindWindow(QStringLiteral("^Nyr$"), env).isEmpty(); ++i) QThread::msleep(100);
    QThread::msleep(500);
    Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}, env);
    QString win;
    for (int i = 0; i < 100 && win.isEmpty(); ++i) {
        win = FindWindow(QStringLiteral("^1Msps 3ch Oscilloscope KALDERIX$"), env);
        if (win.isEmpty()) QThread::msleep(100);
    }
    if (win.isEmpty()) {
        std::printf("bench_viewer_live: Nyr's window did not show\n");
        return 1;
    }
    QThread::msleep(2000);  // start-up done, frames flowing

    const qint64 nyrPid = nyr.p->processId(), simPid = sim.p->processId();
    std::printf("Nyr live on %s under %s, %d s per window\n", qPrintable(tty),
                qPrintable(env.value(QStringLiteral("DISPLAY"))), seconds);
    const auto first = Measure(nyrPid, simPid, seconds);
    if (!first || first->bytes == 0) {
        std::printf("bench_viewer_live: no frames reached Nyr\n");
        return 1;
    }
    Print("window as it starts", *first);

    // CH2 and CH3 on: their boxes sit at x 344, y 50 and 74 in the window.
    for (const char* y : {"50", "74"}) {
        Run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QStringLiteral("--window"), win, QStringLiteral("344"),
             QString::fromLatin1(y), QStringLiteral("click"), QStringLiteral("1")},
            env);
        QThread::msleep(300);
    }
    QThread::msleep(1000);
    const auto all = Measure(nyrPid, simPid, seconds);
    if (!all) return 1;
    Print("CH1, CH2 and CH3 on", *all);

    // The spectrum pane open (F; the window has the focus since the clicks),
    // then 100 kept traces as well (P twice).
    Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("f")}, env);
    QThread::msleep(1000);
    const auto spectrum = Measure(nyrPid, simPid, seconds);
    if (!spectrum) return 1;
    Print("three channels, the spectrum open", *spectrum);
    for (int i = 0; i < 2; ++i) {
        Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("p")}, env);
        QThread::msleep(200);
    }
    QThread::msleep(1000);
    const auto kept = Measure(nyrPid, simPid, seconds);
    if (!kept) return 1;
    Print("and 100 kept traces a channel", *kept);
    if (nyr.p->state() != QProcess::Running) {
        std::printf("bench_viewer_live: Nyr ended early\n");
        return 1;
    }
    return 0;
}
