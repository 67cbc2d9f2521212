// Single on the live simulated device: kalderix-sim on its pseudo-terminal
// and the real window. The capture the viewer says it caught is the one the
// device holds, a triggered one of the trigger channel; the device keeps
// sending it and the picture stays. With one channel on (the held capture
// is the acquisition after the triggered frame), two, and three with the
// trigger on CH2; and a DC input, which never triggers, leaves Single armed.
#include "CaptureTools.h"
#include "KeyMap.h"
#include "StatusLine.h"
#include "SysSupport.h"

#include <QCheckBox>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace kxsys;

namespace {

class SysCapture : public ::testing::Test {
protected:
    void Start(const QStringList& args) {
        EnsureApp();
        sim = std::make_unique<SimProcess>(args);
        ASSERT_TRUE(sim->ok()) << "kalderix-sim did not start";
        view = std::make_unique<Viewer>(sim->Tty());
        ASSERT_TRUE(view->ok()) << "the window did not open";
    }
    void TearDown() override {
        view.reset();
        sim.reset();
    }
    FrmNyr& w() { return view->w(); }
    CaptureTools& cap() { return *w().Capture; }
    void Key(const QKeySequence& k) {
        const KeyMap::Entry* e = w().Keys->Find(k);
        ASSERT_NE(e, nullptr);
        e->action->trigger();
    }

    // Single with the channels `on` and the trigger on `trg`: captured, the
    // held capture of the trigger channel a triggered one, and from then on
    // every channel's frames the held ones again, the picture unchanged.
    void ExpectSingleCaptures(std::initializer_list<int> on, int trg) {
        for (int c : on)
            if (!w().ChkCh[std::size_t(c)]->isChecked()) Click(w().ChkCh[std::size_t(c)]);
        if (!w().OptTrg[std::size_t(trg)]->isChecked()) Click(w().OptTrg[std::size_t(trg)]);
        // Frames of every channel under these settings first.
        for (int c : on) ASSERT_FALSE(view->NextFrames(c, 2, 10s).isEmpty()) << "no frames of CH" << c + 1;
        Key(QKeySequence(Qt::Key_S));
        EXPECT_EQ(w().Status->CaptureText(), QStringLiteral("Single: armed"));
        ASSERT_TRUE(WaitFor([&] { return cap().SingleNow() == CaptureTools::SingleState::Captured; }, 20s))
            << "status: " << w().Status->CaptureText().toStdString();
        EXPECT_EQ(w().Status->CaptureText(), QStringLiteral("Single: captured"));
        EXPECT_TRUE(w().ChkHold->isChecked());
        const CaptureStore& store = cap().Store();
        const StoredFrame* held = store.ChannelAt(store.Size() - 1, trg);
        ASSERT_NE(held, nullptr);
        EXPECT_TRUE(held->triggerChannel);
        EXPECT_EQ(held->trigger, TrigState::Triggered);

        // The device goes on sending the held captures: nothing new is
        // stored, the frames are the held ones byte for byte, the picture
        // stays.
        const QImage picture = w().PicGrp->Image().copy();
        std::array<QByteArray, 3> last;
        for (int c : on)
            last[std::size_t(c)] =
                QByteArray(reinterpret_cast<const char*>(store.ChannelAt(store.Size() - 1, c)->bytes.data()), 267);
        const int stored = store.Size();
        const auto repeats = store.Repeats();
        for (int c : on) {
            const QByteArray f = view->NextFrames(c, 2, 10s);
            ASSERT_FALSE(f.isEmpty());
            EXPECT_EQ(f, last[std::size_t(c)]) << "CH" << c + 1 << " is not the held capture";
        }
        EXPECT_EQ(store.Size(), stored);
        EXPECT_GE(store.Repeats(), repeats + 2 * on.size());
        EXPECT_EQ(w().PicGrp->Image(), picture);
        EXPECT_EQ(cap().SingleNow(), CaptureTools::SingleState::Captured);
    }

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Viewer> view;
};

TEST_F(SysCapture, SingleWithOneChannelHoldsATriggeredCapture) {
    Start({});
    ExpectSingleCaptures({0}, 0);
    // Run: live again, frames change.
    Key(QKeySequence(Qt::Key_R));
    EXPECT_FALSE(w().ChkHold->isChecked());
    EXPECT_EQ(w().Status->CaptureText(), QStringLiteral("Running"));
    const int stored = cap().Store().Size();
    ASSERT_TRUE(WaitFor([&] { return cap().Store().Size() >= stored + 3; }, 10s));
}

TEST_F(SysCapture, SingleWithTwoChannels) {
    Start({});
    ExpectSingleCaptures({0, 1}, 0);
}

TEST_F(SysCapture, SingleWithThreeChannelsAndTheTriggerOnCh2) {
    Start({});
    ExpectSingleCaptures({0, 1, 2}, 1);
    view->Shoot(QStringLiteral("single-captured"));
    // Back through the history with the statistics shown, for the eye.
    Key(QKeySequence(Qt::SHIFT | Qt::Key_M));
    for (int i = 0; i < 4; ++i) Key(QKeySequence(Qt::Key_Comma));
    EXPECT_TRUE(w().Status->CaptureText().contains(QStringLiteral("history ")))
        << w().Status->CaptureText().toStdString();
    view->Run(200ms);  // the status line lays its longer text out
    view->Shoot(QStringLiteral("history-statistics"));
}

TEST_F(SysCapture, ADcInputLeavesSingleArmed) {
    // 0.3 V above the bias: the trace never crosses the level at the ground.
    Start({QStringLiteral("--ch1"), QStringLiteral("dc:0:0.3")});
    ASSERT_FALSE(view->NextFrames(0, 2, 10s).isEmpty());
    Key(QKeySequence(Qt::Key_S));
    const int before = view->Frames(0);
    ASSERT_FALSE(view->NextFrames(0, 15, 20s).isEmpty());
    EXPECT_GE(view->Frames(0), before + 15);
    EXPECT_EQ(cap().SingleNow(), CaptureTools::SingleState::Armed);
    EXPECT_EQ(w().Status->CaptureText(), QStringLiteral("Single: armed"));
    EXPECT_FALSE(w().ChkHold->isChecked());
}

}  // namespace
