// Autoset on the firmware on the simulated board: the panel's controls set as
// the unit asks, their commands sent as the window's handlers send them, the
// trigger channel's frames handed back. Sine, square and triangle at 100 Hz,
// 1 kHz and 10 kHz (and a 50 Hz sine, shown with "X  1") end with 2 to 5
// periods shown and the trigger firing; a
// DC level, noise and signals out of range end with the panel as it was.
#include "Autoset.h"
#include "DeviceFrames.h"
#include "Measurements.h"
#include "TriggerState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using kxsim::Signal;

// The panel's controls and what their handlers send: a value set sends its
// command only when it changes; a Magnify choice sends its factor, the
// position clamped to the new maximum if it lay beyond, then centred.
struct Panel {
    kxharness::Device& dev;
    AutosetPanel now;
    std::vector<int> codes;  // every command code sent

    void Send(int code, int value) {
        codes.push_back(code);
        dev.Command(code, value);
    }
    void SetRange(int r) {
        if (r != now.range) Send(1, now.range = r);
    }
    void SetLevel(int l) {
        if (l != now.level) Send(30, now.level = l);
    }
    void SetRising(bool r) {
        if (r != now.rising) Send(31, (now.rising = r) ? 0 : 1);
    }
    void SetPosition(int p) {
        if (p != now.position) Send(15, now.position = p);
    }
    void SetMagnify(int m) {
        if (m == now.magnify) return;
        now.magnify = m;
        const int ensmall = 1 << m;
        Send(5, ensmall);
        const int max = 2048 - 256 * ensmall;
        if (now.position > max) Send(15, now.position = max);
        SetPosition(max / 2);
    }
    // Everything as the window does it, and in its order.
    void Apply(const AutosetPanel& w) {
        SetRange(w.range);
        SetLevel(w.level);
        SetRising(w.rising);
        SetMagnify(w.magnify);
        SetPosition(w.position);
    }
    // The panel's whole state sent, as after a Reset, with CH1 on.
    void Start(const AutosetPanel& p) {
        now = p;
        dev.Command(1, p.range);
        dev.Command(5, 1 << p.magnify);
        dev.Command(15, p.position);
        dev.Command(30, p.level);
        dev.Command(31, p.rising ? 0 : 1);
        dev.Command(20, 0);
        dev.TakeFrames(2, 10 * kxsim::kTicksPerSecond);
    }
};

struct Ran {
    Autoset::Outcome outcome;
    AutosetPanel end;
    QString message;
    double seconds;  // simulated time from the action to the end
    int frames;      // frames the unit took
};

// One autoset on CH1 from `start` with `signal` there. Frames of a step are
// waited for up to 2 s of device time, as the window's deadline would.
Ran Autoset1(Panel& panel, const Signal& signal, const AutosetPanel& start) {
    kxharness::Device& dev = panel.dev;
    dev.PowerOn({signal, Signal::Dc(0.0), Signal::Dc(0.0)});
    panel.Start(start);
    panel.codes.clear();
    const kxsim::Tick t0 = dev.machine().Now();
    Autoset a(panel.now, 0, true, false);
    while (a.Running()) {
        panel.Apply(a.Wanted());
        bool taken = false;
        const kxsim::Tick until = dev.machine().Now() + 2 * kxsim::kTicksPerSecond;
        while (!taken && dev.machine().Now() < until) {
            const auto got = dev.TakeFrames(1, until - dev.machine().Now());
            for (const auto& f : got)
                if (f.Channel() == 0) taken = a.Take(kxframes::SamplesOf(f), f.Ground(), f.TopIdx()) || taken;
        }
        if (!taken) a.GiveUp(QStringLiteral("no frame in time"));
    }
    panel.Apply(a.Wanted());
    return Ran{a.Result(), panel.now, a.Message(), kxsim::TicksToSeconds(dev.machine().Now() - t0), a.Steps()};
}

const AutosetPanel kAfterReset{1, 1, 768, 128, true};
// Far from any choice: slowest Range, "X  1", a level off the signal, the
// falling edge.
const AutosetPanel kOdd{5, 3, 0, 40, false};

struct Found {
    const char* name;
    Signal signal;
};

class AutosetFinds : public ::testing::TestWithParam<Found> {};

TEST_P(AutosetFinds, TwoToFivePeriodsTriggered) {
    const Found& c = GetParam();
    kxharness::Device dev;
    Panel panel{dev, {}, {}};
    for (const AutosetPanel& start : {kAfterReset, kOdd}) {
        const Ran r = Autoset1(panel, c.signal, start);
        const std::string from = start == kAfterReset ? "from Reset" : "from the odd panel";
        ASSERT_EQ(r.outcome, Autoset::Outcome::Chosen) << from << ": " << r.message.toStdString();
        RecordProperty(std::string("seconds ") + from, std::to_string(r.seconds));
        // Nothing but Range, Magnify, position, trigger level and edge.
        for (int code : panel.codes)
            EXPECT_TRUE(code == 1 || code == 5 || code == 15 || code == 30 || code == 31) << code;
        EXPECT_TRUE(r.end.rising);
        EXPECT_TRUE(r.message.contains(QStringLiteral("CH1"))) << r.message.toStdString();
        // The frames after the two still on their way when the last
        // commands went out (a choice made on the search's own frame moves
        // the trigger only, which no frame shows): built with the choice,
        // 2..5 periods, triggered.
        dev.TakeFrames(2, 3 * kxsim::kTicksPerSecond);
        for (int n = 0; n < 2; ++n) {
            const auto frames = dev.TakeFrames(1, 3 * kxsim::kTicksPerSecond);
            ASSERT_EQ(frames.size(), 1u);
            ASSERT_EQ(frames[0].TopIdx(), r.end.position);
            const auto samples = kxframes::SamplesOf(frames[0]);
            // "X  1" ends with the ring's seam.
            const PeriodFinding p = FindPeriod(r.end.magnify == 3 ? samples.first(252) : samples);
            ASSERT_EQ(p.kind, PeriodFinding::Kind::Periodic) << from;
            const double shown = 256.0 / p.period;
            EXPECT_GE(shown, 2.0) << from;
            EXPECT_LE(shown, 5.0) << from;
            const double f = 1.0 / (p.period * ShownSamplePeriod(r.end.range, r.end.magnify));
            EXPECT_NEAR(f, c.signal.frequencyHz, 0.02 * c.signal.frequencyHz) << from;
            PanelState view;
            view.trgLevel = r.end.level;
            view.rising = true;
            view.position = r.end.position;
            view.ensmall = 1 << r.end.magnify;
            EXPECT_EQ(ClassifyTrigger(samples, frames[0].Ground(), view), TrigState::Triggered) << from;
            // The level at the middle of the swing, within a step.
            const int threshold = TriggerThreshold(r.end.level, frames[0].Ground());
            EXPECT_NEAR(threshold, (p.lo + p.hi + 1) / 2.0, 1.5) << from;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Waves, AutosetFinds,
                         ::testing::Values(Found{"Sine50Hz", Signal::Sine(50.0, 0.8)},
                                           Found{"Sine100Hz", Signal::Sine(100.0, 0.8)},
                                           Found{"Sine1kHz", Signal::Sine(1000.0, 0.8)},
                                           Found{"Sine10kHz", Signal::Sine(10000.0, 0.8)},
                                           Found{"Square100Hz", Signal::Square(100.0, 0.6)},
                                           Found{"Square1kHz", Signal::Square(1000.0, 0.6)},
                                           Found{"Square10kHz", Signal::Square(10000.0, 0.6)},
                                           Found{"Triangle100Hz", Signal::Triangle(100.0, 1.0, 0.1)},
                                           Found{"Triangle1kHz", Signal::Triangle(1000.0, 1.0, 0.1)},
                                           Found{"Triangle10kHz", Signal::Triangle(10000.0, 1.0, 0.1)}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NotFound {
    const char* name;
    Signal signal;
    const char* says;  // part of the message
};

class AutosetLeaves : public ::testing::TestWithParam<NotFound> {};

TEST_P(AutosetLeaves, EverythingAsItWas) {
    const NotFound& c = GetParam();
    kxharness::Device dev;
    Panel panel{dev, {}, {}};
    for (const AutosetPanel& start : {kAfterReset, kOdd}) {
        const Ran r = Autoset1(panel, c.signal, start);
        EXPECT_EQ(r.outcome, Autoset::Outcome::NotFound) << r.message.toStdString();
        EXPECT_EQ(r.end, start);
        EXPECT_TRUE(r.message.contains(QStringLiteral("no periodic signal"))) << r.message.toStdString();
        EXPECT_TRUE(r.message.contains(QString::fromLatin1(c.says))) << r.message.toStdString();
        EXPECT_TRUE(r.message.contains(QStringLiteral("nothing changed"))) << r.message.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, AutosetLeaves,
                         ::testing::Values(NotFound{"Dc", Signal::Dc(0.3), "(DC)"},
                                           NotFound{"Ground", Signal::Dc(0.0), "(DC)"},
                                           NotFound{"Noise20kHz", Signal::Noise(20000.0, 0.6), "noise"},
                                           NotFound{"Noise200kHz", Signal::Noise(200000.0, 0.6), "noise"},
                                           NotFound{"TooFast", Signal::Sine(60000.0, 0.8), "in range"},
                                           NotFound{"TooSlow", Signal::Sine(5.0, 0.8), "slower than"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Hold on, or the trigger channel off: nothing is asked for, the panel stays.
TEST(Autoset, HoldOrTriggerChannelOffMovesNothing) {
    const Autoset held(kOdd, 1, true, true);
    EXPECT_EQ(held.Result(), Autoset::Outcome::NotFound);
    EXPECT_EQ(held.Wanted(), kOdd);
    EXPECT_TRUE(held.Message().contains(QStringLiteral("Hold"))) << held.Message().toStdString();
    const Autoset off(kOdd, 2, false, false);
    EXPECT_EQ(off.Result(), Autoset::Outcome::NotFound);
    EXPECT_EQ(off.Wanted(), kOdd);
    EXPECT_TRUE(off.Message().contains(QStringLiteral("CH3"))) << off.Message().toStdString();
    // From the panel's snapshot: its trigger channel's box and Hold decide.
    PanelState p;
    p.sweep = 5;
    p.ensmall = 8;
    p.position = 0;
    p.trgLevel = 40;
    p.rising = false;
    p.trgChn = 1;
    p.channels = {true, false, true};
    EXPECT_EQ(AutosetPanelOf(p), kOdd);
    EXPECT_EQ(Autoset(p).Result(), Autoset::Outcome::NotFound);
    p.channels[1] = true;
    EXPECT_TRUE(Autoset(p).Running());
    p.hold = true;
    EXPECT_EQ(Autoset(p).Result(), Autoset::Outcome::NotFound);
}

// Frames built before a step (their window start not the step's) are passed
// over, also when the panel starts where the first step would centre its
// window ("X  8" at 896); a give-up puts the start back.
TEST(Autoset, FramesBeforeAStepAreNotTaken) {
    const AutosetPanel start{0, 0, 896, 128, true};
    Autoset a(start, 0, true, false);
    ASSERT_TRUE(a.Running());
    const AutosetPanel first = a.Wanted();
    EXPECT_NE(first.position, start.position);
    std::vector<std::uint8_t> flat(256, 128);
    EXPECT_FALSE(a.Take(flat, 128, start.position));
    EXPECT_EQ(a.Wanted(), first);
    EXPECT_EQ(a.Steps(), 0);
    EXPECT_TRUE(a.Take(flat, 128, first.position));
    EXPECT_EQ(a.Steps(), 1);
    EXPECT_NE(a.Wanted().position, first.position);
    a.GiveUp(QStringLiteral("no frame of CH1 in time"));
    EXPECT_EQ(a.Result(), Autoset::Outcome::NotFound);
    EXPECT_EQ(a.Wanted(), start);
    EXPECT_FALSE(a.Take(flat, 128, a.Wanted().position));
}

}  // namespace
