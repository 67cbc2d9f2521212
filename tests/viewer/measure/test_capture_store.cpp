// The store of frames: its bound and order, the settings kept with each
// frame, the held device's resends counted once, the frames shown at a point
// of the history, and its memory.
#include "CaptureStore.h"
#include "SignalFrames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

FrameSettings Live() {
    FrameSettings s;
    s.sweep = 1;
    s.ensmall = 2;
    s.position = 768;
    s.channels = {true, false, false};
    return s;
}

// A frame whose first samples say which it is.
QByteArray Numbered(int chn, int n) {
    QByteArray f = SignalFrame(Signal::Busy, chn, n);
    f[0] = char(n & 0xff);
    f[1] = char((n >> 8) & 0xff);
    return f;
}

int NumberOf(const StoredFrame& f) { return f.bytes[0] | (f.bytes[1] << 8); }

TEST(CaptureStore, KeepsFramesInOrderUpToItsBoundDroppingTheOldest) {
    for (int bound : CaptureStore::kCapacities) {
        CaptureStore store;
        ASSERT_TRUE(store.SetCapacity(bound));
        const int total = bound + bound / 2 + 7;
        for (int n = 0; n < total; ++n)
            ASSERT_EQ(store.Take(Numbered(n % 3, n), Live(), 1000 * n), CaptureStore::Taken::Stored);
        ASSERT_EQ(store.Size(), bound) << bound;
        for (int i = 0; i < bound; ++i) {
            const StoredFrame& f = store.At(i);
            const int n = total - bound + i;
            ASSERT_EQ(NumberOf(f), n & 0xffff) << "bound " << bound << " index " << i;
            ASSERT_EQ(f.Channel(), n % 3);
            ASSERT_EQ(f.arrivalUs, 1000 * n);
        }
        EXPECT_EQ(NumberOf(*store.Newest()), (total - 1) & 0xffff);
    }
}

TEST(CaptureStore, KeepsTheSettingsEachFrameWasMadeUnder) {
    // A table of changes between frames: each frame must come back with the
    // settings of its own moment, not those of the frame before or after.
    struct Change {
        const char* what;
        void (*apply)(FrameSettings&);
    };
    const std::vector<Change> changes = {
        {"range", [](FrameSettings& s) { s.sweep = 5; }},
        {"magnify", [](FrameSettings& s) { s.ensmall = 8; }},
        {"window", [](FrameSettings& s) { s.position = 0; }},
        {"trigger source", [](FrameSettings& s) { s.trgChn = 2; }},
        {"level", [](FrameSettings& s) { s.trgLevel = 200; }},
        {"edge", [](FrameSettings& s) { s.rising = false; }},
        {"bias", [](FrameSettings& s) { s.bias = 10; }},
        {"probe", [](FrameSettings& s) { s.probe[1] = 10.0; }},
        {"hold", [](FrameSettings& s) { s.hold = true; }},
        {"channels",
         [](FrameSettings& s) {
             s.channels = {true, true, true};
         }},
        {"grid", [](FrameSettings& s) { s.divWidth = 50; }},
        {"picture",
         [](FrameSettings& s) {
             s.offset = {-3, 4, 5};
             s.refChn = 2;
             s.gndOffset = -120;
         }},
    };
    CaptureStore store;
    std::vector<FrameSettings> expected;
    FrameSettings s = Live();
    int n = 0;
    for (const Change& c : changes) {
        c.apply(s);
        expected.push_back(s);
        ASSERT_EQ(store.Take(Numbered(0, n), s, n), CaptureStore::Taken::Stored) << c.what;
        ++n;
    }
    ASSERT_EQ(store.Size(), int(changes.size()));
    for (int i = 0; i < store.Size(); ++i)
        EXPECT_EQ(store.At(i).settings, expected[std::size_t(i)]) << changes[std::size_t(i)].what;
    // What follows from them: the true periods of the frame's own time base.
    EXPECT_DOUBLE_EQ(store.At(0).settings.SamplePeriod(), 25.6e-6);   // row 5
    EXPECT_DOUBLE_EQ(store.At(1).settings.RowPeriod(), 25.6e-6 * 8);  // and Magnify X 1
    EXPECT_DOUBLE_EQ(store.At(11).settings.TimePerDivision(), 25.6e-6 * 8 * 50);
}

TEST(CaptureStore, CountsAHeldDevicesResendOnce) {
    CaptureStore store;
    FrameSettings held = Live();
    held.hold = true;
    FrameSettings live = Live();
    const QByteArray a = Numbered(0, 1), b = Numbered(1, 2);

    EXPECT_EQ(store.Take(a, live, 0), CaptureStore::Taken::Stored);
    EXPECT_EQ(store.Take(b, live, 1), CaptureStore::Taken::Stored);
    // Hold took effect: the device sends the captures it holds again, the
    // channels in turn; the first resend was made live, with Hold unticked.
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(store.Take(a, held, 10 + 2 * round), CaptureStore::Taken::Repeat);
        EXPECT_EQ(store.Take(b, held, 11 + 2 * round), CaptureStore::Taken::Repeat);
    }
    EXPECT_EQ(store.Size(), 2);
    EXPECT_EQ(store.Repeats(), 10u);

    // Not a resend: the same bytes without Hold (a fresh capture that
    // happens to match), other bytes while held (the window moved over the
    // held capture), and the same bytes under another setting.
    EXPECT_EQ(store.Take(a, live, 20), CaptureStore::Taken::Stored);
    QByteArray moved = a;
    moved[5] = char(moved[5] ^ 1);
    EXPECT_EQ(store.Take(moved, held, 21), CaptureStore::Taken::Stored);
    FrameSettings probe = held;
    probe.probe[0] = 10.0;
    EXPECT_EQ(store.Take(moved, probe, 22), CaptureStore::Taken::Stored);
    // Only the channel's own latest frame counts: an older one is no resend.
    EXPECT_EQ(store.Take(a, probe, 23), CaptureStore::Taken::Stored);
    EXPECT_EQ(store.Size(), 6);
}

TEST(CaptureStore, RefusesWhatIsNotAFrameOfAChannel) {
    CaptureStore store;
    QByteArray f = Numbered(0, 0);
    EXPECT_EQ(store.Take(f.left(266), Live(), 0), CaptureStore::Taken::Refused);
    EXPECT_EQ(store.Take(f + 'x', Live(), 0), CaptureStore::Taken::Refused);
    f[wire::kFrameChannel] = 3;  // a slot intake keeps, no channel of the picture
    EXPECT_EQ(store.Take(f, Live(), 0), CaptureStore::Taken::Refused);
    EXPECT_TRUE(store.Empty());
}

TEST(CaptureStore, FindsEachChannelsFrameAtAPointOfTheHistory) {
    CaptureStore store;
    ASSERT_TRUE(store.SetCapacity(100));
    // CH1 and CH3 in turn, then CH2 joins: 0:CH1 1:CH3 2:CH1 3:CH3 4:CH2 5:CH1 ...
    const std::vector<int> order = {0, 2, 0, 2, 1, 0, 2, 1};
    for (std::size_t n = 0; n < order.size(); ++n) store.Take(Numbered(order[n], int(n)), Live(), int(n));
    struct Case {
        int at;
        int chn;
        int number;  // -1: none
    };
    for (const Case c : std::vector<Case>{{0, 0, 0},
                                          {0, 2, -1},
                                          {0, 1, -1},
                                          {1, 2, 1},
                                          {3, 0, 2},
                                          {3, 1, -1},
                                          {4, 1, 4},
                                          {5, 2, 3},
                                          {7, 0, 5},
                                          {7, 1, 7},
                                          {7, 2, 6}}) {
        const StoredFrame* f = store.ChannelAt(c.at, c.chn);
        if (c.number < 0) {
            EXPECT_EQ(f, nullptr) << c.at << " CH" << c.chn + 1;
        } else {
            ASSERT_NE(f, nullptr) << c.at << " CH" << c.chn + 1;
            EXPECT_EQ(NumberOf(*f), c.number) << c.at << " CH" << c.chn + 1;
        }
    }
    // Once dropped, a channel's old frame is not shown from later frames:
    // CH2 stops, 100 frames of CH1 push its last frame out.
    for (int n = 0; n < 100; ++n) store.Take(Numbered(0, 1000 + n), Live(), 1000 + n);
    EXPECT_EQ(store.ChannelAt(store.Size() - 1, 1), nullptr);
    ASSERT_NE(store.ChannelAt(store.Size() - 1, 0), nullptr);
    EXPECT_EQ(NumberOf(*store.ChannelAt(store.Size() - 1, 0)), 1099);
    EXPECT_EQ(store.ChannelAt(store.Size(), 0), nullptr);
    EXPECT_EQ(store.ChannelAt(-1, 0), nullptr);
}

TEST(CaptureStore, ChangingTheBoundKeepsTheNewestFrames) {
    CaptureStore store;
    for (int n = 0; n < 1000 + 250; ++n) store.Take(Numbered(0, n), Live(), n);  // the ring has wrapped
    ASSERT_TRUE(store.SetCapacity(100));
    ASSERT_EQ(store.Size(), 100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(NumberOf(store.At(i)), 1150 + i);
    // And it goes on from there, dropping the oldest.
    store.Take(Numbered(0, 5000), Live(), 5000);
    EXPECT_EQ(NumberOf(store.At(0)), 1151);
    EXPECT_EQ(NumberOf(*store.Newest()), 5000);
    ASSERT_TRUE(store.SetCapacity(10000));
    EXPECT_EQ(store.Size(), 100);
    EXPECT_EQ(NumberOf(store.At(0)), 1151);
    EXPECT_FALSE(store.SetCapacity(500));
    EXPECT_EQ(store.Capacity(), 10000);
}

TEST(CaptureStore, JudgesTheTriggerOfTheTriggerChannelsFrames) {
    CaptureStore store;
    FrameSettings s = Live();  // position 768, ensmall 2: the trigger sample is unit 128
    QByteArray f(wire::kFrameLen, '\0');
    for (int k = 0; k < 256; ++k) f[k] = char(k < 128 ? 60 : 200);  // rises through 128 at the trigger
    f[wire::kFrameGround] = char(128);
    f[wire::kFrameMarker] = char(wire::kEndOfFrame);
    store.Take(f, s, 0);
    EXPECT_EQ(store.Newest()->trigger, TrigState::Triggered);
    EXPECT_TRUE(store.Newest()->triggerChannel);
    // Held, it says what the held capture shows, not "Hold".
    s.hold = true;
    f[3] = 61;
    store.Take(f, s, 1);
    EXPECT_EQ(store.Newest()->trigger, TrigState::Triggered);
    s.rising = false;
    store.Take(f, s, 2);
    EXPECT_EQ(store.Newest()->trigger, TrigState::Auto);
    // Another channel's frame is not judged.
    f[wire::kFrameChannel] = 1;
    store.Take(f, s, 3);
    EXPECT_FALSE(store.Newest()->triggerChannel);
    EXPECT_EQ(store.Newest()->trigger, TrigState::OffScreen);
}

TEST(CaptureStore, TenThousandFramesStayWithinTheStatedMemory) {
    CaptureStore store;
    ASSERT_TRUE(store.SetCapacity(10000));
    for (int n = 0; n < 12000; ++n) store.Take(Numbered(n % 3, n), Live(), n);
    EXPECT_EQ(store.Size(), 10000);
    EXPECT_EQ(store.MemoryBytes(), CaptureStore::MemoryFor(10000));
    EXPECT_LE(store.MemoryBytes(), CaptureStore::kMemoryBound);
    // Emptied, it lets its memory go.
    store.Clear();
    EXPECT_TRUE(store.Empty());
    EXPECT_LE(store.MemoryBytes(), sizeof(CaptureStore));
}

}  // namespace
