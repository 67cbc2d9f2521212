// Frame intake on a byte stream from memory: framing, resynchronisation,
// the per-channel store, the ground dead band and when a redraw is asked for.
#include "Display.h"
#include "FrameIntake.h"
#include "MemoryPort.h"
#include "ModDef.h"
#include "TestApp.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// A frame as the device sends it. Samples avoid the value 100 unless a test
// puts one in on purpose.
QByteArray Frame(int chn, int gnd, unsigned char sample = 60, int gndHigh = 0) {
    QByteArray f(ModDef::kFrameLen, '\0');
    for (int k = 0; k < 256; ++k) f[k] = char(sample + (k % 3));
    f[256] = char(0x80);
    f[257] = 0x03;
    f[258] = char(chn);
    f[259] = char(gnd);
    f[260] = char(gndHigh);
    f[266] = 100;
    return f;
}

// Samples that are never 100 and never below 6.
char Wave(int k) { return char(150 + (k * 7) % 90); }

// A CH1 frame whose ground is 100 (samples 254 and 255 0, window start 0):
// its ground, six zeros and marker look like a marker followed by the end
// of a frame.
QByteArray Ground100Frame() {
    QByteArray f(ModDef::kFrameLen, '\0');
    for (int k = 0; k < 254; ++k) f[k] = Wave(k);
    f[259] = 100;
    f[266] = 100;
    return f;
}

// A CH1 frame that begins with six zeros and a 100 (a clipped wave).
QByteArray ClippedStartFrame() {
    QByteArray f = Frame(0, 128);
    for (int k = 0; k < 256; ++k) f[k] = Wave(k);
    for (int k = 0; k < 6; ++k) f[k] = 0;
    f[6] = 100;
    return f;
}

// An intake of its own on an in-memory port, over the state start-up leaves
// before the first frame; `taken` holds the frame of each redraw.
struct OwnIntake {
    ModDef m;
    MemoryPort port;
    std::vector<QByteArray> taken;
    FrameIntake in{m, port, [this] { taken.push_back(m.Chn[m.RcvChn].Buf); }};

    OwnIntake() {
        m.InitDef();
        m.EnsmallRate = 1;
        m.DivWidth = 32;
    }
};

class DspIntake : public ::testing::Test {
protected:
    ModDef m;
    MemoryPort port;
    std::vector<QByteArray> drawn;  // the frame just received, per redraw
    FrameIntake intake{m, port, [this] { drawn.push_back(m.Chn[m.RcvChn].Buf); }};

    void SetUp() override {
        EnsureApp();
        // What start-up leaves before the first frame can be drawn.
        m.InitDef();
        m.EnsmallRate = 1;
        m.DivWidth = 32;
    }

    // Runs events until nothing more can be handled.
    void Drain() {
        intake.OnComm();
        for (int k = 0; k < 10000 && port.InBufferCount() >= ModDef::kFrameLen; ++k) QCoreApplication::processEvents();
    }
};

TEST_F(DspIntake, NothingIsReadWhileLessThanOneFrameWaits) {
    struct Case {
        int inputLen;
        int waiting;
    };
    for (const Case c : {Case{1, 0}, Case{1, 1}, Case{1, 266}, Case{267, 266}, Case{267, 100}}) {
        SCOPED_TRACE(testing::Message() << "InputLen " << c.inputLen << ", " << c.waiting << " bytes");
        port.inputLen = c.inputLen;
        port.inputCalls = 0;
        port.rx = Frame(0, 5).right(c.waiting);
        intake.OnComm();
        QCoreApplication::processEvents();
        EXPECT_EQ(port.inputCalls, 0);
        EXPECT_EQ(port.InBufferCount(), c.waiting);
        EXPECT_EQ(port.inputLen, c.inputLen);
    }
    EXPECT_FALSE(m.Chn[0].Valid);
    EXPECT_TRUE(drawn.empty());
}

TEST_F(DspIntake, OnlyTheDataArrivalEventIsHandled) {
    port.inputLen = FrameIntake::kFramed;
    port.rx = Frame(1, 7);
    for (int ev : {0, 1, 3, 1008}) {
        port.event = ev;
        intake.OnComm();
    }
    EXPECT_EQ(port.inputCalls, 0);
    port.event = CommPort::kEvReceive;
    intake.OnComm();
    EXPECT_TRUE(m.Chn[1].Valid);
    EXPECT_EQ(m.RcvChn, 1);
}

TEST_F(DspIntake, SearchTakesOneBytePerEventAndFramesAfterTheMarker) {
    port.rx = QByteArray("\x05\x06", 2) + QByteArray(1, 100) + Frame(2, 9);
    intake.OnComm();
    EXPECT_EQ(port.inputLen, FrameIntake::kSearching);
    EXPECT_EQ(port.InBufferCount(), 269);
    intake.OnComm();
    intake.OnComm();
    EXPECT_EQ(port.inputLen, FrameIntake::kFramed);
    EXPECT_EQ(port.InBufferCount(), 267);
    EXPECT_FALSE(m.Chn[2].Valid);
    intake.OnComm();
    EXPECT_EQ(port.InBufferCount(), 0);
    EXPECT_EQ(port.inputLen, FrameIntake::kFramed);  // stays framed
    ASSERT_TRUE(m.Chn[2].Valid);
    EXPECT_EQ(m.Chn[2].Buf, Frame(2, 9));
    EXPECT_EQ(m.RcvChn, 2);
    EXPECT_EQ(m.MeasGnd, 9);
    ASSERT_EQ(drawn.size(), 1u);
}

TEST_F(DspIntake, ResynchronisesAfterALostByte) {
    QByteArray broken = Frame(1, 20);
    broken.remove(40, 1);
    port.rx = QByteArray(1, 100) + Frame(0, 10) + broken + Frame(2, 30) + Frame(0, 40, 70) + Frame(1, 50, 80);
    Drain();
    // The broken frame and the frame swallowed by the search are lost; the
    // rest arrive whole and in order.
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0], Frame(0, 10));
    EXPECT_EQ(drawn[1], Frame(0, 40, 70));
    EXPECT_EQ(drawn[2], Frame(1, 50, 80));
    EXPECT_FALSE(m.Chn[2].Valid);
    EXPECT_EQ(m.Chn[0].Buf, Frame(0, 40, 70));
    EXPECT_EQ(m.MeasGnd, 50);
    EXPECT_EQ(port.inputLen, FrameIntake::kFramed);
    EXPECT_EQ(port.InBufferCount(), 0);
}

TEST_F(DspIntake, WithoutLookAheadASampleOfValue100TakenForTheMarkerIsUndone) {
    // A control that cannot look ahead: every 100 the search meets is taken
    // for the marker, and the frame check after it undoes a wrong one.
    MemoryPort blind;
    blind.lookAhead = false;
    std::vector<QByteArray> shown;
    FrameIntake in{m, blind, [&] { shown.push_back(m.Chn[m.RcvChn].Buf); }};
    QByteArray first = Frame(0, 11);
    first[10] = 100;  // the search stops here first
    blind.rx = first + Frame(1, 22) + Frame(2, 33) + Frame(1, 44, 90);
    const ModDef before = m;
    in.OnComm();
    for (int k = 0; k < 10 && blind.inputLen == FrameIntake::kSearching; ++k) in.Step();
    ASSERT_EQ(blind.inputLen, FrameIntake::kFramed);
    EXPECT_EQ(blind.InBufferCount(), 4 * 267 - 11);
    // The 267 bytes after the false marker end in a sample, not in 100.
    in.Step();
    EXPECT_EQ(blind.inputLen, FrameIntake::kSearching);
    EXPECT_EQ(m.RcvChn, before.RcvChn);
    EXPECT_EQ(m.MeasGnd, before.MeasGnd);
    for (const ChnData& c : m.Chn) EXPECT_FALSE(c.Valid);
    for (int k = 0; k < 2000 && blind.InBufferCount() >= ModDef::kFrameLen; ++k) in.Step();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], Frame(2, 33));
    EXPECT_EQ(shown[1], Frame(1, 44, 90));
}

TEST_F(DspIntake, ASampleOfValue100IsPassedOverAtOnce) {
    QByteArray first = Frame(0, 11);
    first[10] = 100;
    port.rx = first + Frame(1, 22) + Frame(2, 33) + Frame(1, 44, 90);
    intake.OnComm();
    for (int k = 0; k < 400 && port.inputLen == FrameIntake::kSearching; ++k) intake.Step();
    // The false marker cost one byte: framing comes with the real marker.
    ASSERT_EQ(port.inputLen, FrameIntake::kFramed);
    EXPECT_EQ(port.InBufferCount(), 3 * 267);
    Drain();
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0], Frame(1, 22));
    EXPECT_EQ(drawn[2], Frame(1, 44, 90));
}

// A trace that holds the marker's value everywhere (a flat input at that
// level): a window a few bytes off the frame also ends in 100. Only whole
// frames, six zeros and the marker at their end, are taken, from wherever
// in the stream the intake starts.
TEST_F(DspIntake, AFlatTraceAtTheMarkersValueIsFramedWithinAFrame) {
    const QByteArray flat = Frame(0, 128, 100);
    for (int start : {0, 1, 3, 200, 257, 262}) {
        SCOPED_TRACE(testing::Message() << "stream starts at byte " << start);
        OwnIntake o;
        QByteArray stream = flat.mid(start);
        for (int k = 0; k < 4; ++k) stream += flat;
        o.port.rx = stream;
        for (int k = 0; k < 2000 && o.port.InBufferCount() >= ModDef::kFrameLen; ++k) o.in.Step();
        EXPECT_GE(o.taken.size(), 3u);
        EXPECT_EQ(o.m.Chn[0].Buf, flat);
        EXPECT_EQ(o.m.MeasGnd, 128);
    }
}

TEST(DspIntakeTrailer, AFrameWithANonZeroByteInItsTrailersZerosIsDroppedWhole) {
    // Each of the five zeros after the ground's high byte, in turn, and the
    // values a slip might let through (the marker's, the top bit).
    EnsureApp();
    for (int pos = 261; pos <= 265; ++pos)
        for (int value : {1, 100, 128}) {
            SCOPED_TRACE(testing::Message() << "byte " << pos << " = " << value);
            OwnIntake t;
            QByteArray bad = Frame(2, 77);
            bad[pos] = char(value);
            t.port.inputLen = FrameIntake::kFramed;
            t.port.rx = Frame(0, 10) + bad + Frame(1, 20);
            t.in.OnComm();
            t.in.Step();
            EXPECT_EQ(t.port.inputLen, FrameIntake::kSearching);
            EXPECT_FALSE(t.m.Chn[2].Valid);
            EXPECT_EQ(t.m.RcvChn, 0);
            EXPECT_EQ(t.taken.size(), 1u);
        }
}

TEST_F(DspIntake, AFrameWithoutItsMarkerIsDroppedWhole) {
    QByteArray bad = Frame(2, 77);
    bad[266] = 0;
    port.inputLen = FrameIntake::kFramed;
    port.rx = Frame(0, 10) + bad + Frame(1, 20) + Frame(0, 30, 90);
    intake.OnComm();
    ASSERT_EQ(drawn.size(), 1u);
    intake.Step();
    // Consumed whole; nothing of it stored or followed.
    EXPECT_EQ(port.inputLen, FrameIntake::kSearching);
    EXPECT_EQ(port.InBufferCount(), 2 * 267);
    EXPECT_FALSE(m.Chn[2].Valid);
    EXPECT_EQ(m.RcvChn, 0);
    EXPECT_EQ(m.MeasGnd, 10);
    EXPECT_EQ(m.GndOffset, -10);
    EXPECT_EQ(drawn.size(), 1u);
    // The search restarts with the byte after it and finds the next marker
    // at the end of the following frame.
    Drain();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[1], Frame(0, 30, 90));
}

TEST_F(DspIntake, GroundFollowsWithADeadBandOfOne) {
    struct Step {
        int gnd;
        int gndHigh;
        int measGnd;
        int gndOffset;
    };
    const Step steps[] =
        {
            {0, 0, 0, 0},        {1, 0, 1, 0},        {2, 0, 2, -2},     {3, 0, 3, -2},
            {4, 0, 4, -4},       {3, 0, 3, -4},       {2, 0, 2, -2},     {200, 0, 200, -200},
            {199, 0, 199, -200}, {201, 0, 201, -200}, {1, 1, 257, -257},  // byte 260 is the high byte
        };
    port.inputLen = FrameIntake::kFramed;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "ground " << s.gnd << "+256*" << s.gndHigh);
        port.rx = Frame(1, s.gnd, 60, s.gndHigh);
        intake.OnComm();
        EXPECT_EQ(m.MeasGnd, s.measGnd);
        EXPECT_EQ(m.GndOffset, s.gndOffset);
    }
}

TEST_F(DspIntake, FrameWithoutASlotChangesNothingAndKeepsTheFraming) {
    port.inputLen = FrameIntake::kFramed;
    port.rx = Frame(1, 50);
    intake.OnComm();
    const ModDef before = m;
    for (int chn : {6, 7, 255}) {
        SCOPED_TRACE(chn);
        port.rx = Frame(chn, 90);
        intake.OnComm();
        EXPECT_EQ(port.InBufferCount(), 0);  // consumed
        EXPECT_EQ(port.inputLen, FrameIntake::kFramed);
        EXPECT_EQ(m.RcvChn, before.RcvChn);
        EXPECT_EQ(m.MeasGnd, before.MeasGnd);
        EXPECT_EQ(m.GndOffset, before.GndOffset);
        for (int s = 0; s < ModDef::kSlots; ++s) {
            EXPECT_EQ(m.Chn[s].Valid, before.Chn[s].Valid);
            EXPECT_EQ(m.Chn[s].Buf, before.Chn[s].Buf);
        }
    }
    EXPECT_EQ(drawn.size(), 1u);
    // Slots 3..5 exist: such a frame is stored like any other.
    port.rx = Frame(5, 90);
    intake.OnComm();
    EXPECT_TRUE(m.Chn[5].Valid);
    EXPECT_EQ(m.RcvChn, 5);
    EXPECT_EQ(drawn.size(), 2u);
}

TEST_F(DspIntake, ABurstIsHandledOneFramePerEventWithoutNewData) {
    port.inputLen = FrameIntake::kFramed;
    for (int k = 0; k < 5; ++k) port.rx += Frame(k % 3, 10 * k);
    port.rx += Frame(0, 99).left(100);  // a frame still on its way
    intake.OnComm();
    EXPECT_EQ(drawn.size(), 1u);  // one frame per event
    // No further data arrives, yet the waiting frames are all taken in.
    for (int k = 0; k < 20; ++k) QCoreApplication::processEvents();
    EXPECT_EQ(drawn.size(), 5u);
    EXPECT_EQ(m.MeasGnd, 40);
    EXPECT_EQ(port.InBufferCount(), 100);  // the partial frame waits for its rest
}

// Counts the intake's follow-ups the event loop delivers while it lives.
struct QueuedCalls : QObject {
    int seen = 0;
    QueuedCalls() { QCoreApplication::instance()->installEventFilter(this); }
    ~QueuedCalls() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == FrameIntake::FollowUpEvent()) ++seen;
        return false;
    }
};

TEST_F(DspIntake, AFollowUpEndsASearchInOnePassAndTakesAFramePerPass) {
    QByteArray garbage(400, '\0');
    for (int k = 0; k < garbage.size(); ++k) garbage[k] = Wave(k);
    port.rx = garbage + Frame(0, 10) + Frame(1, 20) + Frame(2, 30);
    QueuedCalls calls;
    intake.OnComm();  // one byte, as every receive event
    EXPECT_EQ(port.InBufferCount(), 400 + 3 * 267 - 1);
    for (int k = 0; k < 50 && port.InBufferCount() > 0; ++k) QCoreApplication::processEvents();
    // The first frame went to the search, which found its marker; the two
    // after it were drawn, each in a pass of its own.
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0], Frame(1, 20));
    EXPECT_EQ(drawn[1], Frame(2, 30));
    EXPECT_EQ(calls.seen, 3);
    EXPECT_EQ(port.InBufferCount(), 0);
    EXPECT_EQ(port.inputLen, FrameIntake::kFramed);
}

// A possible marker whose frame (or, for a ground of 100, the frame after
// the other reading) is not all here waits for bytes still on the line; the
// follow-up that brought the search to it must not then run every pass of
// the event loop, for good if the line falls silent. When the rest arrives,
// its receive event goes on.
TEST_F(DspIntake, AFollowUpWaitingForTheRestOfAFrameLeavesTheEventLoopIdle) {
    QByteArray garbage(300, '\0');
    for (int k = 0; k < garbage.size(); ++k) garbage[k] = Wave(k);
    const QByteArray next = Frame(1, 20);
    struct Case {
        const char* what;
        QByteArray before;  // after the garbage, up to the pause
        QByteArray after;   // what arrives after the pause
        QByteArray drawn;   // the frame the rest brings
    } cases[] = {
        {"marker's frame not all here", QByteArray(1, 100) + next.left(266), next.mid(266) + Frame(2, 30),
         Frame(2, 30)},
        {"ground-100 frame waits for the other reading's", QByteArray(1, 100) + Ground100Frame() + next.left(100),
         next.mid(100), next},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnIntake o;
        o.port.rx = garbage + c.before;
        QueuedCalls calls;
        o.in.OnComm();
        for (int k = 0; k < 20; ++k) QCoreApplication::processEvents();
        EXPECT_EQ(calls.seen, 1);  // the pass over the garbage, then nothing
        EXPECT_EQ(o.port.InBufferCount(), c.before.size());
        EXPECT_TRUE(o.taken.empty());
        o.port.rx += c.after;
        o.in.OnComm();
        for (int k = 0; k < 20; ++k) QCoreApplication::processEvents();
        ASSERT_FALSE(o.taken.empty());
        EXPECT_EQ(o.taken.back(), c.drawn);
        EXPECT_EQ(o.port.InBufferCount(), 0);
    }
}

// The follow-up passes over the bytes before a possible marker in one read;
// whatever the stream, it must end where steps of one byte end: the same
// frames drawn in the same order, the same bytes left, the same state. Both
// with a control that looks ahead and with one that cannot.
TEST(DspIntakeFollowUp, EndsWhereStepsOfOneByteEnd) {
    EnsureApp();
    std::mt19937 rng(12);
    const auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    const auto noise = [&](int n, bool with100) {
        QByteArray b(n, '\0');
        for (int k = 0; k < n; ++k) b[k] = with100 && pick(40) == 0 ? char(100) : Wave(pick(1000));
        return b;
    };
    struct End {
        std::vector<QByteArray> taken;
        QByteArray left;
        int inputLen = 0, measGnd = 0, reads = 0;
    };
    int fewerReads = 0;
    for (int round = 0; round < 300; ++round) {
        QByteArray stream;
        for (int part = pick(6) + 1; part > 0; --part) {
            switch (pick(6)) {
                case 0: stream += noise(pick(700) + 1, false); break;
                case 1: stream += noise(pick(400) + 1, true); break;
                case 2: stream += Frame(pick(6), pick(200)); break;
                case 3: stream += Ground100Frame(); break;
                case 4: stream += ClippedStartFrame(); break;
                default: stream += Frame(pick(3), 10).left(pick(267)); break;
            }
        }
        const bool blind = pick(4) == 0;
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << stream.size() << " bytes"
                                        << (blind ? ", no look-ahead" : ""));
        const auto run = [&](bool byEvents) {
            OwnIntake o;
            o.port.lookAhead = !blind;
            o.port.rx = stream;
            if (byEvents) {
                o.in.OnComm();
                for (int k = 0; k < 100; ++k) QCoreApplication::processEvents();
            } else {
                while (o.in.Step()) {}
            }
            // The intake goes here, and what it queued with it.
            return End{o.taken, o.port.rx, o.port.InputLen(), o.m.MeasGnd, o.port.inputCalls};
        };
        const End bySteps = run(false), byEvents = run(true);
        ASSERT_EQ(byEvents.taken, bySteps.taken);
        EXPECT_EQ(byEvents.left, bySteps.left);
        EXPECT_EQ(byEvents.inputLen, bySteps.inputLen);
        EXPECT_EQ(byEvents.measGnd, bySteps.measGnd);
        if (blind) {
            EXPECT_EQ(byEvents.reads, bySteps.reads);
        }
        if (byEvents.reads < bySteps.reads) ++fewerReads;
    }
    // Most streams have a stretch to pass over.
    EXPECT_GT(fewerReads, 150);
}

TEST_F(DspIntake, FollowUpStepDiesWithTheIntake) {
    ModDef m2;
    m2.InitDef();
    m2.EnsmallRate = 1;
    MemoryPort port2;
    port2.inputLen = FrameIntake::kFramed;
    port2.rx = Frame(0, 1) + Frame(1, 2);
    int redraws = 0;
    {
        FrameIntake shortLived(m2, port2, [&] { ++redraws; });
        shortLived.OnComm();
    }
    for (int k = 0; k < 5; ++k) QCoreApplication::processEvents();
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(port2.InBufferCount(), 267);
}

TEST_F(DspIntake, FramesBeforeStartUpAreKeptButNotDrawn) {
    ModDef fresh;  // as at program start: no magnification, no grid yet
    MemoryPort p;
    int redraws = 0;
    FrameIntake early(fresh, p, [&] { ++redraws; });
    p.inputLen = FrameIntake::kFramed;
    p.rx = Frame(1, 8);
    early.OnComm();
    EXPECT_EQ(redraws, 0);
    EXPECT_TRUE(fresh.Chn[1].Valid);
    EXPECT_EQ(fresh.Chn[1].Buf, Frame(1, 8));
    EXPECT_EQ(fresh.GndOffset, -8);
    // Each of magnification, grid pitch and the defaults is needed.
    fresh.EnsmallRate = 1;
    p.rx = Frame(0, 8);
    early.OnComm();
    EXPECT_EQ(redraws, 0);
    fresh.InitDef();
    fresh.EnsmallRate = 3;  // no such magnification
    p.rx = Frame(0, 8);
    early.OnComm();
    EXPECT_EQ(redraws, 0);
    fresh.EnsmallRate = 2;
    p.rx = Frame(2, 8);
    early.OnComm();
    EXPECT_EQ(redraws, 1);
    EXPECT_TRUE(fresh.Chn[1].Valid);  // the early frame is still there to draw
}

// How far the search looks past a candidate marker before it decides: the
// marker and the whole frame after it (268 bytes), and where that frame's
// ground is 100, also the frame after the other reading's marker 260 bytes
// on (528 bytes). One byte short of that, nothing is read and no frame comes;
// with that byte, the frame.
TEST_F(DspIntake, TheSearchDecidesWithExactlyTheBytesItLooksAt) {
    const QByteArray ground100 = Ground100Frame();
    const QByteArray clipped = ClippedStartFrame();
    struct Case {
        const char* name;
        QByteArray stream;  // begins with the candidate marker
        int needs;
        QByteArray first;  // the first frame taken
    };
    const Case cases[] = {
        {"a marker and a frame", QByteArray(1, 100) + Frame(1, 22), 268, Frame(1, 22)},
        {"a marker and a frame of ground 100", QByteArray(1, 100) + ground100 + ground100, 528, ground100},
        // A 100 that is not the marker, although the frame after it checks
        // out: the wrong reading of a clipped wave. Taken for the marker at
        // 527 bytes, the frames would be cut seven bytes off.
        {"the seventh byte of a frame that starts with six zeros", clipped.mid(6) + clipped, 528, clipped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.stream.size(), c.needs);
        OwnIntake o;
        o.port.rx = c.stream.left(c.needs - 1);
        o.in.OnComm();
        QCoreApplication::processEvents();
        EXPECT_EQ(o.port.inputCalls, 0);
        EXPECT_EQ(o.port.InBufferCount(), c.needs - 1);
        EXPECT_EQ(o.port.inputLen, FrameIntake::kSearching);
        EXPECT_TRUE(o.taken.empty());

        o.port.rx += c.stream.mid(c.needs - 1, 1);
        o.in.OnComm();
        for (int k = 0; k < 1000 && o.port.InBufferCount() >= ModDef::kFrameLen; ++k) QCoreApplication::processEvents();
        ASSERT_FALSE(o.taken.empty());
        EXPECT_EQ(o.taken[0], c.first);
    }
}

// Two readings of one stream both check out frame by frame when a frame's
// ground is 100 (the ground, six zeros and the marker look like a marker
// followed by a frame's end) and when frames begin with six zeros and a 100
// (a clipped wave): the search must take the device's framing in both, from
// wherever in the stream it starts.
TEST_F(DspIntake, TheRightFramingWhereAGround100OrAClippedStartLooksLikeAMarker) {
    const QByteArray ground100 = Ground100Frame();
    const QByteArray clipped = ClippedStartFrame();
    struct Case {
        const char* name;
        QByteArray frame;
    };
    for (const Case& c : {Case{"ground 100", ground100}, Case{"six zeros and a 100 first", clipped}}) {
        for (int start : {0, 1, 5, 6, 7, 100, 255, 258, 259, 260, 265, 266}) {
            SCOPED_TRACE(testing::Message() << c.name << ", stream from byte " << start);
            OwnIntake o;
            QByteArray stream = c.frame.mid(start);
            for (int k = 0; k < 6; ++k) stream += c.frame;
            o.port.rx = stream;
            for (int k = 0; k < 3000 && o.port.InBufferCount() >= ModDef::kFrameLen; ++k) o.in.Step();
            ASSERT_GE(o.taken.size(), 4u);
            for (const QByteArray& f : o.taken) EXPECT_EQ(f, c.frame);
        }
    }
}

}  // namespace
