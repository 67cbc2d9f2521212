// Ports the user names, on the real serial control: why each kind of refused
// port is refused (in the status line and as the causes the program prints),
// the window that opens all the same with the link lost and connects once
// the port is there, the same guards on every retry, and the picture's menu
// reaching a pseudo-terminal by a typed path and by a link to it.
#include "CtlFakes.h"
#include "FrmNyr.h"
#include "LinkSupervisor.h"
#include "PictureMenu.h"
#include "SerialControl.h"
#include "SerialLink.h"
#include "StatusLine.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QInputDialog>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>

using namespace std::chrono_literals;

// Readable texts in the failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QString kNoPort = QStringLiteral("利用可能なＣＯＭポートがありません");

// A shell's terminal: a child in a session of its own whose controlling
// terminal is `slave`, until the object goes.
class SessionOn {
public:
    explicit SessionOn(const QString& slave) {
        int ready[2];
        if (pipe(ready) != 0) return;
        const QByteArray path = QFile::encodeName(slave);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            const int fd = ::open(path.constData(), O_RDWR);
            (void)!::write(ready[1], fd >= 0 ? "y" : "n", 1);
            pause();
            _exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        ok_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
    }
    ~SessionOn() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return ok_; }

private:
    pid_t pid_ = -1;
    bool ok_ = false;
};

// Another program holding a port: the helper program, which opens it as a
// serial program does and keeps it until its input closes.
class Holder {
public:
    explicit Holder(const QString& path) {
        proc_.start(QStringLiteral(KX_PORT_HOLDER), {QStringLiteral("hold"), path});
        if (proc_.waitForStarted(5000) && proc_.waitForReadyRead(5000)) said_ = proc_.readLine().trimmed();
    }
    ~Holder() {
        proc_.closeWriteChannel();
        if (!proc_.waitForFinished(5000)) proc_.kill();
    }
    bool ok() const { return said_ == "held"; }
    const QByteArray& said() const { return said_; }

private:
    QProcess proc_;
    QByteArray said_;
};

// The helper's look at a port as a user without rights to it: what the
// viewer would say.
QString TryAsUser(const QString& path) {
    QProcess p;
    p.start(QStringLiteral(KX_PORT_HOLDER), {QStringLiteral("try"), path});
    if (!p.waitForFinished(10000)) return QStringLiteral("(no answer)");
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

class Ports : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }

    // The window on the real serial control, started with `name` as the
    // port asked for, on a clock the test turns.
    FrmNyr& Start(const QString& name) {
        port = std::make_unique<SerialControl>(NamedPortLister(name));
        FrmNyr::Options o;
        o.showMessage = [this](const QString& t) { messages.push_back(t); };
        o.reportCause = [this](const QString& t) { causes.push_back(t); };
        o.portName = name;
        o.clock = [this] { return now; };
        frm = std::make_unique<FrmNyr>(*port, o);
        started = frm->Load();
        return *frm;
    }

    // The link's retries up to `until` ms on the window's clock.
    void RunTo(std::int64_t until) {
        while (now < until) {
            now += 100;
            frm->Link().Poll();
            QCoreApplication::processEvents();
        }
    }

    // Picks "Other port..." in the picture's menu and types `path` into the
    // dialog that asks, as a user would.
    void TypePort(const QString& path) {
        bool typed = false;
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            typed = true;
            d->setTextValue(path);
            d->accept();
        });
        answer.start();
        const std::unique_ptr<QMenu> menu = frm->PicMenu->Build();
        QAction* other = nullptr;
        for (QAction* a : menu->actions())
            if (a->menu() && a->text() == QStringLiteral("Port"))
                for (QAction* p : a->menu()->actions())
                    if (p->text() == QStringLiteral("Other port...")) other = p;
        ASSERT_NE(other, nullptr) << "no Other port... in the Port menu";
        other->trigger();
        EXPECT_TRUE(typed) << "no dialog asked for the port";
    }

    std::unique_ptr<SerialControl> port;
    std::unique_ptr<FrmNyr> frm;
    std::vector<QString> messages, causes;
    std::int64_t now = 0;
    bool started = false;
};

// Each kind of port that does not open, asked for by name: the specified
// message, the cause beside it and in the status line, the window opening all
// the same with the link lost, and nothing written anywhere.
TEST_F(Ports, EachRefusedPortSaysWhyAndTheWindowOpensAllTheSame) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("passwd"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("root:x:0:0::/root:/bin/sh\n");
    }
    const QString dangling = dir.filePath(QStringLiteral("kx-link"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), dangling));
    Pty shell, held;
    ASSERT_TRUE(shell.ok() && held.ok());
    SessionOn session(shell.SlaveName());
    ASSERT_TRUE(session.ok());
    Holder holder(held.SlaveName());
    ASSERT_TRUE(holder.ok()) << holder.said().constData();

    struct Case {
        const char* what;
        QString path;
        QString reason;
    };
    const Case cases[] = {
        {"missing", QStringLiteral("/nonexistent/ttyKX0"), QStringLiteral("does not exist")},
        {"a link to nothing", dangling, QStringLiteral("does not exist")},
        {"a regular file", file, QStringLiteral("not a serial device (a regular file)")},
        {"a folder", dir.path(), QStringLiteral("not a serial device (a folder)")},
        {"/dev/null", QStringLiteral("/dev/null"),
         QStringLiteral("not a serial device (a device that is no terminal)")},
        {"a session's terminal", shell.SlaveName(), QStringLiteral("it is the terminal of a running session")},
        {"held by another program", held.SlaveName(), QStringLiteral("busy (another program holds it)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        causes.clear();
        FrmNyr& w = Start(c.path);
        const QString cause = QStringLiteral("cannot open ") + c.path + QStringLiteral(": ") + c.reason;
        EXPECT_TRUE(started) << "the window does not open";
        EXPECT_EQ(messages, std::vector<QString>{kNoPort});
        EXPECT_EQ(causes, std::vector<QString>{cause});
        EXPECT_FALSE(port->PortOpen());
        EXPECT_EQ(w.Link().State(), LinkSupervisor::Link::Lost);
        EXPECT_EQ(w.Status->PortText(), c.path);
        EXPECT_EQ(w.Status->StateText(), cause);
        // Tried again: still refused, for the same reason.
        RunTo(now + 1200);
        EXPECT_FALSE(port->PortOpen());
        EXPECT_EQ(w.Status->StateText(), cause);
        frm.reset();
    }
    EXPECT_TRUE(shell.ReadAtLeast(1, 100ms).isEmpty()) << "written into the session's terminal";
    EXPECT_TRUE(held.ReadAtLeast(1, 100ms).isEmpty()) << "written into the held port";
}

// A user who may not open the port: told so, with the hint of the dialout
// group. Seen by a process of a user without the right (the helper, as
// "nobody" when the test runs as root).
TEST_F(Ports, APortTheUserMayNotOpenSaysPermissionDenied) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(::chmod(QFile::encodeName(pty.SlaveName()).constData(), 0), 0);
    EXPECT_EQ(TryAsUser(pty.SlaveName()).toStdString(),
              (QStringLiteral("cannot open ") + pty.SlaveName() +
               QStringLiteral(": permission denied (is your user in the dialout group?)"))
                  .toStdString());
}

// The scan without a port named keeps its message and its end; the ports it
// found but could not open are said beside the message.
TEST_F(Ports, TheScanKeepsItsMessageAndEndAndSaysWhatItFound) {
    Pty shell;
    ASSERT_TRUE(shell.ok());
    SessionOn session(shell.SlaveName());
    ASSERT_TRUE(session.ok());
    const QStringList table = {shell.SlaveName(), QStringLiteral("/nonexistent/ttyKX9")};
    SerialControl scan([table] { return table; });
    FrmNyr::Options o;
    o.showMessage = [this](const QString& t) { messages.push_back(t); };
    o.reportCause = [this](const QString& t) { causes.push_back(t); };
    FrmNyr w(scan, o);
    EXPECT_FALSE(w.Load());
    EXPECT_EQ(messages, std::vector<QString>{kNoPort});
    EXPECT_EQ(causes, (std::vector<QString>{
                          QStringLiteral("cannot open ") + shell.SlaveName() +
                              QStringLiteral(": it is the terminal of a running session"),
                          QStringLiteral("cannot open /nonexistent/ttyKX9: does not exist"),
                      }));
}

// The port asked for is not there at start (kalderix-sim not started yet, an
// adapter not plugged in): the window waits, and connects once it appears.
// Every retry keeps the guards: a link that points at a session's terminal
// is refused, then the same link to a free terminal connects.
TEST_F(Ports, APortThatAppearsLaterConnectsWithTheGuardsOnEveryTry) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("kalderix"));
    FrmNyr& w = Start(link);
    ASSERT_TRUE(started);
    EXPECT_EQ(w.Status->StateText(), QStringLiteral("cannot open ") + link + QStringLiteral(": does not exist"));

    Pty shell, device;
    ASSERT_TRUE(shell.ok() && device.ok());
    SessionOn session(shell.SlaveName());
    ASSERT_TRUE(session.ok());
    ASSERT_TRUE(QFile::link(shell.SlaveName(), link));
    RunTo(1200);
    EXPECT_FALSE(port->PortOpen());
    EXPECT_EQ(w.Status->StateText(),
              QStringLiteral("cannot open ") + link + QStringLiteral(": it is the terminal of a running session"));
    EXPECT_TRUE(shell.ReadAtLeast(1, 100ms).isEmpty()) << "written into the session's terminal";

    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(device.SlaveName(), link));
    RunTo(1800);
    ASSERT_TRUE(port->PortOpen());
    EXPECT_EQ(w.Link().State(), LinkSupervisor::Link::Live);
    EXPECT_EQ(w.Status->StateText(), QStringLiteral("connected"));
    // The device gets every setting the panel holds after start-up's Reset.
    QByteArray want;
    for (const auto& [cmd, val] : StatePackets(w.Panel())) want += *CmdPacket(cmd, val);
    EXPECT_EQ(device.ReadAtLeast(want.size(), 5s).toHex(' '), want.toHex(' '));
}

// The menu's typed path: a pseudo-terminal by its name and by a link to it,
// each getting the panel's state; a refusal keeps the port in use untouched
// and says why; and a choice that opens clears a start-up's "cannot open".
TEST_F(Ports, TheMenuReachesATypedPathAndALinkToIt) {
    Pty first, second, third;
    ASSERT_TRUE(first.ok() && second.ok() && third.ok());
    QByteArray state;
    FrmNyr& w = Start(first.SlaveName());
    ASSERT_TRUE(started);
    ASSERT_TRUE(port->PortOpen());
    (void)first.ReadAtLeast(1 << 20, 300ms);
    for (const auto& [cmd, val] : StatePackets(w.Panel())) state += *CmdPacket(cmd, val);

    TypePort(QStringLiteral("  ") + second.SlaveName() + QStringLiteral(" "));
    EXPECT_EQ(port->PortName(), second.SlaveName());
    EXPECT_EQ(w.Status->PortText(), second.SlaveName());
    EXPECT_EQ(w.PortName(), second.SlaveName());
    EXPECT_EQ(second.ReadAtLeast(state.size(), 5s).toHex(' '), state.toHex(' '));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("kx-link"));
    ASSERT_TRUE(QFile::link(third.SlaveName(), link));
    TypePort(link);
    EXPECT_EQ(port->PortName(), link);
    EXPECT_EQ(w.Status->PortText(), link);
    EXPECT_EQ(third.ReadAtLeast(state.size(), 5s).toHex(' '), state.toHex(' '));

    // Refused on sight: the port in use stays open and gets nothing.
    causes.clear();
    TypePort(dir.path());
    const QString refused =
        QStringLiteral("cannot open ") + dir.path() + QStringLiteral(": not a serial device (a folder)");
    EXPECT_EQ(port->PortName(), link);
    EXPECT_EQ(w.Status->StateText(), refused);
    EXPECT_EQ(causes, std::vector<QString>{refused});
    EXPECT_TRUE(third.ReadAtLeast(1, 100ms).isEmpty());
    // Cancelled or blank: nothing happens.
    TypePort(QStringLiteral("   "));
    EXPECT_EQ(port->PortName(), link);

    // A start-up that could not open its port, then a choice that can.
    frm.reset();
    Pty fourth;
    ASSERT_TRUE(fourth.ok());
    FrmNyr& v = Start(QStringLiteral("/nonexistent/ttyKX1"));
    ASSERT_TRUE(started);
    EXPECT_FALSE(v.Status->StateText().isEmpty());
    TypePort(fourth.SlaveName());
    EXPECT_TRUE(port->PortOpen());
    EXPECT_EQ(v.Status->StateText(), QString()) << "the old cause stays";
    EXPECT_EQ(v.Status->PortText(), fourth.SlaveName());
}

}  // namespace
