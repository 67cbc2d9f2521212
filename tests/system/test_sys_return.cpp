// The device coming back: kalderix-sim ended and started again on the same
// --link while the window runs. A restarted device has every channel off and
// stays silent until told, so the window must bring it back itself: frames
// of the channels that were checked before return, with no user action.
// Then the same behind a line that stays open (an adapter that stays plugged
// in while the board restarts): the port never fails, the device is silent,
// and the state sent again after the silence brings it back.
#include "LinkSupervisor.h"
#include "StatusLine.h"
#include "SysSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

using namespace std::chrono_literals;
using namespace kxsys;

namespace {

constexpr auto kLimit = 15s;  // generous: a loaded machine is slow, not wrong

QStringList SimArgs(const QString& link) {
    return {QStringLiteral("--link"), link,
            QStringLiteral("--ch1"),  QStringLiteral("sine:1000:0.3"),
            QStringLiteral("--ch2"),  QStringLiteral("square:2500:0.5")};
}

class SysReturn : public ::testing::TestWithParam<int> {};

TEST_P(SysReturn, FramesOfTheCheckedChannelsComeBackAfterARestart) {
    EnsureApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("kalderix"));
    auto sim = std::make_unique<SimProcess>(SimArgs(link));
    ASSERT_TRUE(sim->ok());
    Viewer v(link);
    ASSERT_TRUE(v.ok());
    FrmNyr& w = v.w();
    Click(w.ChkCh[1]);
    ASSERT_FALSE(v.NextFrames(1, 2, kLimit).isEmpty());
    ASSERT_FALSE(v.NextFrames(0, 1, kLimit).isEmpty());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        sim->Stop(GetParam());
        sim.reset();
        ASSERT_TRUE(WaitFor([&] { return !v.port().PortOpen(); }, kLimit)) << "the gone line is not noticed";
        ASSERT_TRUE(WaitFor(
            [&] { return w.Status->StateText() == QStringLiteral("port lost, waiting for it to return"); }, kLimit));
        // Frames still on their way when the device ended are taken in
        // first (a viewer behind on a loaded machine has some waiting): the
        // last picture, and the count the new device's frames go beyond, are
        // the ones after them.
        ASSERT_TRUE(v.CatchUp(kLimit));
        const int before[2] = {v.Frames(0), v.Frames(1)};
        const QImage last = w.PicGrp->Image();
        v.Run(300ms);
        EXPECT_EQ(w.PicGrp->Image(), last) << "the last picture stays";
        EXPECT_TRUE(w.ChkCh[0]->isChecked() && w.ChkCh[1]->isChecked()) << "the controls keep their values";

        sim = std::make_unique<SimProcess>(SimArgs(link));
        ASSERT_TRUE(sim->ok()) << sim->Stderr().toStdString();
        const auto started = std::chrono::steady_clock::now();
        // Both channels come back: the state reached the new device.
        ASSERT_TRUE(WaitFor([&] { return v.Frames(0) > before[0] + 1 && v.Frames(1) > before[1] + 1; }, kLimit))
            << "frames " << v.Frames(0) << "/" << v.Frames(1) << "; " << sim->Stderr().toStdString();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::printf("frames of CH1 and CH2 back %lld ms after the restart\n", static_cast<long long>(took.count()));
        EXPECT_EQ(w.Status->StateText(), QStringLiteral("reconnected"));
        EXPECT_TRUE(w.Status->PortText().startsWith(link)) << w.Status->PortText().toStdString();
    }
}

// Not SIGKILL: its link stays behind pointing at a terminal number that a
// parallel test may be given next, and a retrying viewer would write into
// it. (kalderix-sim's own tests cover taking over a link that is left.)
INSTANTIATE_TEST_SUITE_P(Endings, SysReturn, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "Ended" : "HungUp"); });

// Bytes both ways between two descriptors, from the test's event loop: the
// viewer's port on one side, kalderix-sim's terminal on the other.
class Relay {
public:
    Relay(int a, int b) : a_(a), b_(b) {}
    void Pump() {
        Move(a_, b_);
        Move(b_, a_);
    }
    void SetB(int b) { b_ = b; }

private:
    static void Move(int from, int to) {
        if (from < 0) return;
        char buf[1024];
        for (;;) {
            const ssize_t n = ::read(from, buf, sizeof buf);
            if (n <= 0) return;
            if (to >= 0) (void)!::write(to, buf, size_t(n));
        }
    }
    int a_, b_;
};

int OpenRaw(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

TEST(SysReturnSilent, ADeviceThatRestartsBehindAnOpenPortGetsTheStateAgain) {
    EnsureApp();
    Pty line;  // the adapter: the viewer's port, open all along
    ASSERT_TRUE(line.ok());
    auto sim = std::make_unique<SimProcess>(QStringList{QStringLiteral("--ch1"), QStringLiteral("sine:1000:0.3"),
                                                        QStringLiteral("--ch3"), QStringLiteral("triangle:400:0.8")});
    ASSERT_TRUE(sim->ok());
    int board = OpenRaw(sim->Tty());
    ASSERT_GE(board, 0);
    Relay relay(line.MasterFd(), board);
    Viewer v(line.SlaveName());
    ASSERT_TRUE(v.ok());
    FrmNyr& w = v.w();
    auto wait = [&](auto pred) {
        return WaitFor(
            [&] {
                relay.Pump();
                return pred();
            },
            kLimit);
    };
    Click(w.ChkCh[2]);
    Click(w.ChkCh[0]);  // CH1 off: only CH3
    ASSERT_TRUE(wait([&] { return v.Frames(2) > 2; }));

    // The board restarts; the line to the viewer stays open.
    ::close(board);
    relay.SetB(-1);
    sim.reset();
    sim = std::make_unique<SimProcess>(QStringList{QStringLiteral("--ch3"), QStringLiteral("triangle:400:0.8")});
    ASSERT_TRUE(sim->ok());
    board = OpenRaw(sim->Tty());
    ASSERT_GE(board, 0);
    relay.SetB(board);
    ASSERT_TRUE(wait([&] { return w.Status->StateText().startsWith(QStringLiteral("no frames for ")); }))
        << w.Status->StateText().toStdString();
    // Counted after the silence: frames of the old board that a loaded
    // viewer had still waiting are in by now.
    const int before = v.Frames(2);
    EXPECT_TRUE(v.port().PortOpen());
    ASSERT_TRUE(wait([&] { return v.Frames(2) > before + 1; })) << sim->Stderr().toStdString();
    EXPECT_EQ(w.Status->StateText(), QStringLiteral("reconnected"));
    // Only what was checked: CH1 stays off on the new device.
    const int ch1 = v.Frames(0);
    ASSERT_TRUE(wait([&] { return v.Frames(2) > before + 4; }));
    EXPECT_EQ(v.Frames(0), ch1) << "CH1 was off before the restart";
    ::close(board);
}

}  // namespace
