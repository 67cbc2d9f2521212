// Keeping the device, without widgets: the state that brings a device back,
// retries of a lost port, the state sent again to a silent one, hold across
// a restart, choosing another port, and the status texts, on a clock the
// test turns.
#include "CtlFakes.h"
#include "LinkSupervisor.h"
#include "SerialLink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Packets = std::vector<std::pair<int, int>>;

TEST(StatePackets, EverySettingInOrderTheFirstTwice) {
    struct Case {
        const char* name;
        PanelState state;
        Packets want;
    };
    PanelState a;
    a.sweep = 3;
    a.ensmall = 4;
    a.position = 640;
    a.trgChn = 2;
    a.rising = false;
    a.trgLevel = 77;
    a.bias = 140;
    a.channels[0] = true;
    a.channels[2] = true;
    a.hold = true;
    PanelState b;  // start-up values after Reset
    b.sweep = 1;
    b.ensmall = 2;
    b.position = 768;
    b.trgLevel = 128;
    b.bias = 128;
    b.channels[0] = true;
    const Case cases[] = {
        {"held, CH1 and CH3",
         a,
         {{1, 3},
          {1, 3},
          {5, 4},
          {15, 640},
          {60, 2},
          {31, 1},
          {30, 77},
          {40, 140},
          {20, 0},
          {21, 1},
          {20, 2},
          {32, 1}}},
        {"after Reset",
         b,
         {{1, 1},
          {1, 1},
          {5, 2},
          {15, 768},
          {60, 0},
          {31, 0},
          {30, 128},
          {40, 128},
          {20, 0},
          {21, 1},
          {21, 2},
          {32, 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(StatePackets(c.state), c.want) << c.name;
}

class Supervision : public ::testing::Test {
protected:
    FakeCommPort port;
    std::int64_t now = 0;
    PanelState st;
    LinkSupervisor link{port, [this] { return now; }, [this] { return st; }};
    int statusChanges = 0;

    void SetUp() override {
        st.sweep = 2;
        st.ensmall = 2;
        st.position = 768;
        st.trgLevel = 128;
        st.bias = 128;
        st.channels[0] = true;
        port.present = {1, 2};
        ASSERT_TRUE(OpenComPort(port, 1));
        link.OnStatus = [this] { ++statusChanges; };
        link.Watch(port.PortName());
        port.outputs.clear();
    }

    // Turns the clock to `until` in steps of 100 ms, polling at each.
    void RunTo(std::int64_t until) {
        while (now < until) {
            now += 100;
            link.Poll();
        }
    }

    static QByteArray Frame(int chn, int sample) {
        QByteArray f(267, char(0));
        for (int i = 0; i < 256; ++i) f[i] = char(sample);
        f[258] = char(chn);
        f[259] = char(128);
        f[266] = char(100);
        return f;
    }
};

TEST_F(Supervision, ALostPortIsTriedEveryHalfSecondAndGetsTheStateOnceItOpens) {
    port.SetInputLen(267);  // intake was framed when the line broke
    port.Lose();
    std::vector<std::int64_t> attemptsAt;
    std::size_t seen = port.openAttempts.size();
    while (now < 2400) {
        now += 100;
        if (now == 1700) port.present.insert(1);  // the device is back
        link.Poll();
        if (port.openAttempts.size() != seen) {
            attemptsAt.push_back(now);
            seen = port.openAttempts.size();
        }
        if (now < 2100) {
            EXPECT_EQ(link.State(), LinkSupervisor::Link::Lost) << now;
            EXPECT_EQ(link.StateText(), QStringLiteral("port lost, waiting for it to return")) << now;
        }
    }
    // The loss is seen at the first poll, 100 ms in.
    EXPECT_EQ(attemptsAt, (std::vector<std::int64_t>{600, 1100, 1600, 2100}));
    EXPECT_EQ(port.writesWhileClosed, 0) << "written to the closed port";
    ASSERT_TRUE(port.PortOpen());
    EXPECT_EQ(port.PortName(), QStringLiteral("COM1"));
    EXPECT_EQ(port.Packets(), StatePackets(st));
    EXPECT_EQ(port.InputLen(), 1) << "intake must search again on the new line";
    EXPECT_EQ(link.StateText(), QStringLiteral("reconnected"));
    // Frames come: the word stays a little, then the line is quiet.
    for (int i = 0; i < 30; ++i) {
        now += 100;
        link.BytesArrived();
        EXPECT_TRUE(link.FrameArrives(0, Frame(0, 50), true));
        link.Poll();
    }
    EXPECT_EQ(link.StateText(), QString());
    EXPECT_EQ(link.RateText(), QStringLiteral("10.0 frames/s"));
    EXPECT_EQ(port.Packets(), StatePackets(st)) << "frames came: nothing more to send";
    EXPECT_GT(statusChanges, 0);
}

TEST_F(Supervision, ASilentOpenPortGetsTheStateEveryTwoSecondsUntilAFrameArrives) {
    std::vector<std::int64_t> sentAt;
    std::vector<QString> texts;
    std::size_t seen = 0;
    auto watch = [&](std::int64_t until) {
        while (now < until) {
            now += 100;
            link.Poll();
            if (port.outputs.size() != seen) {
                sentAt.push_back(now);
                EXPECT_EQ(port.outputs.size() - seen, StatePackets(st).size()) << "the whole state, at " << now;
                seen = port.outputs.size();
            }
            if (now % 1000 == 0) texts.push_back(link.StateText());
        }
    };
    // A byte at 1.5 s puts the silence back to its start.
    watch(1500);
    link.BytesArrived();
    watch(6500);
    EXPECT_EQ(sentAt, (std::vector<std::int64_t>{3500, 5500}));
    EXPECT_EQ(texts, (std::vector<QString>{"", "no frames for 2 s", "no frames for 3 s", "no frames for 4 s",
                                           "no frames for 5 s", "no frames for 6 s"}));
    // Bytes that are no frame do not stop it; a frame does.
    link.BytesArrived();
    watch(7500);
    EXPECT_EQ(sentAt.back(), 7500);
    link.FrameArrives(0, Frame(0, 40), true);
    EXPECT_EQ(link.StateText(), QStringLiteral("reconnected"));
    watch(9000);
    EXPECT_EQ(sentAt.back(), 7500) << "sent again after a frame came";
    EXPECT_EQ(port.writesWhileClosed, 0);
}

TEST_F(Supervision, AReopenedPortGetsItsStateAgainWhileOnlyStrayBytesCome) {
    // The device is back but sends no frame yet, only a stray byte now and
    // then (a line settling): the state goes out again two seconds after
    // the first time, not two seconds after the last stray byte.
    port.Lose();
    port.present.insert(1);
    RunTo(600);
    ASSERT_TRUE(port.PortOpen());
    ASSERT_EQ(port.outputs.size(), StatePackets(st).size()) << "the state at the reopening";
    const std::int64_t reopened = now;
    std::vector<std::int64_t> sentAt;
    std::size_t seen = port.outputs.size();
    while (now < reopened + 4500) {
        now += 100;
        link.BytesArrived();
        link.Poll();
        if (port.outputs.size() != seen) {
            sentAt.push_back(now - reopened);
            seen = port.outputs.size();
        }
    }
    EXPECT_EQ(sentAt, (std::vector<std::int64_t>{2000, 4000}));
}

TEST_F(Supervision, NoChannelCheckedMeansSilenceIsExpected) {
    st.channels[0] = false;
    RunTo(9000);
    EXPECT_TRUE(port.outputs.empty());
    EXPECT_EQ(link.StateText(), QString());
    // Checking one starts the wait for frames from that moment (the poll at
    // 9.1 s sees it).
    st.channels[1] = true;
    RunTo(11000);
    EXPECT_EQ(link.StateText(), QString());
    EXPECT_TRUE(port.outputs.empty());
    RunTo(11100);
    EXPECT_EQ(link.StateText(), QStringLiteral("no frames for 2 s"));
    EXPECT_EQ(port.Packets(), StatePackets(st));
}

TEST_F(Supervision, HoldAcrossARestartKeepsTheLastFramesAndSaysWhy) {
    st.hold = true;
    // Held and nothing happened to the device: a flat zero trace is a trace.
    EXPECT_TRUE(link.FrameArrives(0, Frame(0, 0), true));
    port.Lose();
    port.present.insert(1);
    RunTo(600);
    ASSERT_TRUE(port.PortOpen());
    ASSERT_FALSE(port.Packets().empty());
    EXPECT_EQ(port.Packets().back(), std::make_pair(32, 1)) << "the state goes with hold on";
    // The restarted device has no captures: all zeros, refused while the
    // slot holds a frame; taken for a slot that has none.
    EXPECT_FALSE(link.FrameArrives(0, Frame(0, 0), true));
    EXPECT_EQ(link.StateText(), QStringLiteral("the device lost its held frames: release Hold for live frames"));
    EXPECT_TRUE(link.FrameArrives(1, Frame(1, 0), false));
    EXPECT_FALSE(link.FrameArrives(0, Frame(0, 0), true));
    // Released: live frames, whatever they hold, are taken again.
    st.hold = false;
    link.Poll();
    EXPECT_TRUE(link.FrameArrives(0, Frame(0, 0), true));
    EXPECT_EQ(link.StateText(), QStringLiteral("reconnected"));
    // Only the frames taken count.
    EXPECT_EQ(link.FramesTaken(0), 2);
    EXPECT_EQ(link.FramesTaken(1), 1);
    EXPECT_EQ(link.FramesTaken(2), 0);
}

TEST_F(Supervision, ChoosingAPortMovesTheLinkOrGoesBackToTheOldOne) {
    ASSERT_TRUE(link.Choose(QStringLiteral("COM2")));
    EXPECT_EQ(port.PortName(), QStringLiteral("COM2"));
    EXPECT_EQ(link.Port(), QStringLiteral("COM2"));
    EXPECT_EQ(port.Packets(), StatePackets(st));
    EXPECT_EQ(link.StateText(), QString());
    port.outputs.clear();

    struct Case {
        const char* name;
        int number;
        QString text;
    };
    port.present.insert({3, 4});
    port.denied = {3};
    port.busy = {4};
    const Case cases[] = {
        {"absent", 5, "cannot open COM5: no such port"},
        {"permission", 3, "cannot open COM3: permission denied (is your user in the dialout group?)"},
        {"busy", 4, "cannot open COM4: in use by another program"},
    };
    for (const Case& c : cases) {
        port.outputs.clear();
        EXPECT_FALSE(link.Choose(QStringLiteral("COM%1").arg(c.number))) << c.name;
        EXPECT_EQ(port.PortName(), QStringLiteral("COM2")) << c.name;
        EXPECT_EQ(link.Port(), QStringLiteral("COM2")) << c.name;
        EXPECT_EQ(port.Packets(), StatePackets(st)) << c.name << ": the old port gets the state again";
        EXPECT_EQ(link.StateText(), c.text) << c.name;
    }
    EXPECT_EQ(port.writesWhileClosed, 0);
}

TEST_F(Supervision, ARetryThatFailsForAReasonSaysIt) {
    port.Lose();
    port.present.insert(1);
    port.denied = {1};
    RunTo(600);
    EXPECT_EQ(link.StateText(),
              QStringLiteral("cannot open COM1: permission denied (is your user in the dialout group?)"));
    port.denied.clear();
    RunTo(1100);
    EXPECT_EQ(link.StateText(), QStringLiteral("reconnected"));
    EXPECT_EQ(port.Packets(), StatePackets(st));
}

}  // namespace
