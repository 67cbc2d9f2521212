#include "FrameIntake.h"

#include "Display.h"

#include <QTimer>

#include <utility>

namespace {

constexpr int kChannelByte = 258;
constexpr int kGroundLow = 259;
constexpr int kGroundHigh = 260;
constexpr int kMarkByte = 266;

int ByteAt(const QByteArray& b, int i) { return static_cast<unsigned char>(b[i]); }

}  // namespace

FrameIntake::FrameIntake(ModDef& m, CommPort& port, std::function<void()> redraw)
    : m_(m), port_(port), redraw_(std::move(redraw)) {}

void FrameIntake::OnComm() {
    if (port_.CommEvent() != CommPort::kEvReceive) return;
    Step();
}

bool FrameIntake::Step() {
    // Even the search waits for a whole frame's worth of bytes.
    if (port_.InBufferCount() < ModDef::kFrameLen) return false;

    if (port_.InputLen() != kFramed) {
        // Searching: one byte; any 100 may be the marker, the frame after it
        // decides. Any read length but 267 counts as searching, and is set
        // back to 1 so that one byte is taken.
        if (port_.InputLen() != kSearching) port_.SetInputLen(kSearching);
        const QByteArray b = port_.Input();
        if (b.size() == 1 && b[0] == kEndMark) port_.SetInputLen(kFramed);
        ScheduleMore();
        return !b.isEmpty();
    }

    const QByteArray frame = port_.Input();
    if (frame.size() != ModDef::kFrameLen || frame[kMarkByte] != kEndMark) {
        // Not a frame: dropped whole, search again from the next byte.
        port_.SetInputLen(kSearching);
        ScheduleMore();
        return !frame.isEmpty();
    }

    const int chn = ByteAt(frame, kChannelByte);
    if (chn >= ModDef::kSlots) {
        // Framing holds, but there is no slot for this channel: the frame is
        // dropped whole and the intake's state stays as it was.
        ScheduleMore();
        return true;
    }

    m_.RcvChn = std::int16_t(chn);
    m_.MeasGnd = ByteAt(frame, kGroundHigh) * 256 + ByteAt(frame, kGroundLow);
    // Dead band of 1 around -MeasGnd: a ground that wobbles by one step does
    // not shake the grid; a move of 2 or more is followed at once in full.
    const std::int32_t target = -m_.MeasGnd;
    if (m_.GndOffset < target - 1 || m_.GndOffset > target + 1) m_.GndOffset = target;

    ChnData& slot = m_.Chn[chn];
    slot.Buf = frame;
    slot.Valid = true;

    // Until start-up has set magnification and grid the frame is only kept;
    // it shows with the first redraw after that.
    if (redraw_ && DisplayReady(m_)) redraw_();
    ScheduleMore();
    return true;
}

void FrameIntake::ScheduleMore() {
    // The port raises its event only when new data arrives. After a burst a
    // whole frame may already wait; handle it from the event loop rather than
    // leave it until the device sends again (it may not).
    if (queued_ || port_.InBufferCount() < ModDef::kFrameLen) return;
    queued_ = true;
    QTimer::singleShot(0, &queue_, [this] {
        queued_ = false;
        Step();
    });
}
