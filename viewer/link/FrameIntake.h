// Frame intake: takes the device's 267-byte waveform frames out of the
// serial control's receive buffer, keeps the last frame of every channel,
// follows the device's ground level and asks for a full redraw after every
// accepted frame.
//
// The intake state is the control's read length: 1 while searching for the
// end-of-frame marker, 267 once framed. Nothing is read until at least one
// whole frame's worth of bytes waits, in either state.
#pragma once

#include "CommPort.h"
#include "ModDef.h"
#include "wire.h"

#include <QEvent>
#include <QObject>

#include <functional>

class FrameIntake {
public:
    static constexpr int kSearching = 1;
    static constexpr int kFramed = ModDef::kFrameLen;
    static constexpr char kEndMark = wire::kEndOfFrame;  // "d", byte 266 of every frame

    // redraw runs after each accepted frame, once the display has its time
    // base and grid (see DisplayReady); it clears, draws grid and checked
    // channels and refreshes.
    FrameIntake(ModDef& m, CommPort& port, std::function<void()> redraw);
    FrameIntake(const FrameIntake&) = delete;
    FrameIntake& operator=(const FrameIntake&) = delete;

    // The serial control's receive event. Ignores every event but the arrival
    // of data, then handles one frame (or one byte while searching). When a
    // burst has left another frame's worth waiting, a follow-up is queued on
    // the event loop, so waiting bytes are not stranded when the device falls
    // silent: one frame per pass, a search left waiting in one pass (the
    // bytes before a possible marker in one read).
    void OnComm();

    // One step on what waits now, whatever the event: at most one frame or
    // one searched byte. Returns true when it consumed bytes.
    bool Step();

    // Asked before a framed frame of channel `chn` is stored; false drops it
    // whole (the slot keeps its frame and nothing is redrawn). Empty: every
    // frame is taken.
    std::function<bool(int chn, const QByteArray& frame)> accept;

    // The type of the event that carries the queued follow-up.
    static QEvent::Type FollowUpEvent();

private:
    // Receives the follow-up's event; dies with the intake, and a follow-up
    // still queued dies with it.
    class FollowUp : public QObject {
    public:
        explicit FollowUp(FrameIntake& owner) : owner_(owner) {}
        bool event(QEvent* e) override;

    private:
        FrameIntake& owner_;
    };

    void ScheduleMore();
    void RunFollowUp();
    // While searching, outside the receive event: passes over the bytes
    // before the next 100 as steps of one byte would (the follow-up's).
    void PassOver();

    ModDef& m_;
    CommPort& port_;
    std::function<void()> redraw_;
    FollowUp queue_;
    bool queued_ = false;
};
