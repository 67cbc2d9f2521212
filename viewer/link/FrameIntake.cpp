#include "FrameIntake.h"

#include <QByteArrayView>
#include <QCoreApplication>

#include <utility>

namespace {

// The frame's bytes as intake reads them (protocol/wire.h). The device sends
// six zeros at 260..265; intake reads 260 as the ground level's high byte,
// so the zeros it checks are the five after it.
constexpr int kChannelByte = wire::kFrameChannel;
constexpr int kGroundLow = wire::kFrameGround;
constexpr int kGroundHigh = wire::kFrameGroundHigh;
constexpr int kZerosFrom = kGroundHigh + 1;
constexpr int kMarkByte = wire::kFrameMarker;

int ByteAt(QByteArrayView b, int i) { return static_cast<unsigned char>(b[i]); }

// A frame ends with zeros and the marker. The marker alone is not enough:
// with samples of the marker's value (a flat input at that level) a window
// taken a few bytes off the real frame also ends in 100, and would be
// accepted again and again, so the picture would never come back. The five
// zeros at 261..265 cannot all be samples of such a trace. (Byte 260, the
// ground's high byte, is read, not checked.)
bool LooksLikeFrame(QByteArrayView b) {
    if (b.size() != ModDef::kFrameLen || b[kMarkByte] != FrameIntake::kEndMark) return false;
    for (int i = kZerosFrom; i < kMarkByte; ++i)
        if (b[i] != 0) return false;
    return true;
}

// A frame found by the search is taken only if the whole of its trailer
// checks out: a channel with a slot and the ground's high byte 0 (the device
// always sends 0), as well as the five zeros and the marker.
bool ChecksOut(QByteArrayView b) {
    return LooksLikeFrame(b) && b[kGroundHigh] == 0 && ByteAt(b, kChannelByte) < ModDef::kSlots;
}

}  // namespace

FrameIntake::FrameIntake(ModDef& m, CommPort& port, std::function<void()> redraw)
    : m_(m), port_(port), redraw_(std::move(redraw)), queue_(*this) {}

void FrameIntake::OnComm() {
    if (port_.CommEvent() != CommPort::kEvReceive) return;
    Step();
}

bool FrameIntake::Step() {
    // Even the search waits for a whole frame's worth of bytes.
    if (port_.InBufferCount() < ModDef::kFrameLen) return false;

    if (port_.InputLen() != kFramed) {
        // Searching: one byte; any 100 may be the marker. Any read length but
        // 267 counts as searching, and is set back to 1 so that one byte is
        // taken.
        if (port_.InputLen() != kSearching) port_.SetInputLen(kSearching);
        // With the bytes after it in view, a 100 that is not followed by a
        // whole frame is passed over at once: a sample of that value then
        // costs one byte, not the 267 of a dropped frame, and a trace that
        // holds the value everywhere is framed within a frame. Only a 100 is
        // looked past; a control that cannot look ahead gives nothing here,
        // and every 100 is taken for the marker.
        const QByteArray next = port_.Peek(1);
        if (!next.isEmpty() && next[0] == kEndMark) {
            const QByteArray ahead = port_.Peek(ModDef::kFrameLen + 1);
            // The frame after it is not all here yet: it could not be read
            // anyway, so wait for it rather than guess.
            if (ahead.size() <= ModDef::kFrameLen) return false;
            bool take = ChecksOut(QByteArrayView(ahead).sliced(1));
            if (take && ByteAt(ahead, 1 + kGroundLow) == FrameIntake::kEndMark) {
                // That frame's ground is 100, followed by six zeros and a
                // 100: read 7 bytes later, its ground would be the marker and
                // the frames would begin with six zeros and a 100. Both
                // readings check out frame by frame; take this 100 for the
                // marker only if the frame that would follow the other
                // reading's marker does not also check out wholly. Waits for
                // that frame too.
                constexpr int kOther = 1 + kGroundLow;  // the other reading's marker in `ahead`
                const QByteArray further = port_.Peek(kOther + 1 + ModDef::kFrameLen);
                if (further.size() < kOther + 1 + ModDef::kFrameLen) return false;
                if (ChecksOut(QByteArrayView(further).sliced(kOther + 1, ModDef::kFrameLen))) take = false;
            }
            (void)port_.Input();
            if (take) port_.SetInputLen(kFramed);
            ScheduleMore();
            return true;
        }
        const QByteArray b = port_.Input();
        if (b.size() == 1 && b[0] == kEndMark) port_.SetInputLen(kFramed);
        ScheduleMore();
        return !b.isEmpty();
    }

    const QByteArray frame = port_.Input();
    if (!LooksLikeFrame(frame)) {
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

    if (accept && !accept(chn, frame)) {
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

QEvent::Type FrameIntake::FollowUpEvent() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool FrameIntake::FollowUp::event(QEvent* e) {
    if (e->type() != FollowUpEvent()) return QObject::event(e);
    owner_.RunFollowUp();
    return true;
}

void FrameIntake::ScheduleMore() {
    // The port raises its event only when new data arrives. After a burst a
    // whole frame may already wait; handle it from the event loop rather than
    // leave it until the device sends again (it may not). A plain posted
    // event: one small allocation, where a queued call makes three.
    if (queued_ || port_.InBufferCount() < ModDef::kFrameLen) return;
    queued_ = true;
    QCoreApplication::postEvent(&queue_, new QEvent(FollowUpEvent()));
}

void FrameIntake::RunFollowUp() {
    // A search left waiting runs to its marker (or as far as it can look)
    // in this one pass; each frame after it is read in a pass of its own,
    // so a burst still shows frame by frame. (A pass per searched byte
    // was most of the search's cost.)
    bool took = false;
    do {
        if (port_.InputLen() != kFramed) PassOver();
        took = Step();
    } while (took && port_.InputLen() != kFramed);
    queued_ = false;
    // A step that took nothing waits for bytes still on their way (a
    // possible marker whose frame is not all here): only their arrival
    // can change that, and it raises the receive event. Queued again
    // here, the follow-up would run every pass of the event loop until
    // then, and for good if the line falls silent.
    if (took) ScheduleMore();
}

void FrameIntake::PassOver() {
    // What steps of one byte would take before the next possible marker, in
    // one read: a step takes a byte only while a frame's worth waits, and
    // none of these is 100. The 100 itself is left to Step. A control that
    // cannot look ahead shows nothing here, and its search goes a byte a
    // step.
    const int canTake = port_.InBufferCount() - ModDef::kFrameLen + 1;
    if (canTake <= 0) return;
    const QByteArray view = port_.Peek(canTake);
    const qsizetype mark = view.indexOf(kEndMark);
    const qsizetype pass = mark < 0 ? view.size() : mark;
    if (pass <= 0) return;
    port_.Skip(int(pass));
}
