// Keeps the device: watches the open port and the bytes that come in, and
// brings the link back when it breaks.
//
// - A port that fails (an error, a hang-up, its device file gone) has been
//   closed by the port layer; it is tried again every kRetryMs, and once it
//   opens the state goes out.
// - A port that stays open but brings no byte for kSilenceMs while a channel
//   is checked (a device that restarted behind an adapter that stayed
//   plugged in: every channel off, silent until told) gets the state again,
//   every kSilenceMs, until a frame arrives.
// - Nothing is written to a closed port, and nothing pops up: what goes on
//   is said in the status texts.
//
// The state is every setting the device holds, as the window's controls
// show it (StatePackets). With Hold checked when the device returns, it goes
// out with hold on; a device that restarted has lost its captures and sends
// a held channel as all zeros, so such a frame is refused while the slot
// keeps the last one, and the status says to release Hold.
//
// No widgets and no timers of its own: the owner calls Poll() regularly and
// reports arriving bytes and frames; time comes from the clock it is given.
#pragma once

#include "CommPort.h"
#include "SerialLink.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class LinkSupervisor {
public:
    using Clock = std::function<std::int64_t()>;  // milliseconds, never going back
    static constexpr std::int64_t kRetryMs = 500;
    static constexpr std::int64_t kSilenceMs = 2000;
    static constexpr std::int64_t kReconnectedMs = 3000;  // how long "reconnected" stays
    static constexpr std::int64_t kRateWindowMs = 2000;   // frames per second over this

    enum class Link { Unwatched, Live, Lost };

    LinkSupervisor(CommPort& port, Clock clock, std::function<PanelState()> state);
    LinkSupervisor(const LinkSupervisor&) = delete;
    LinkSupervisor& operator=(const LinkSupervisor&) = delete;

    // From now on the port that is open (or was opened and has failed since,
    // or did not open at all: `why` says why) is kept. `name` is the port's
    // system name. A port that has never been open is tried again as a lost
    // one is, and the status says why it does not open, also while it is
    // just not there.
    void Watch(const QString& name, const CommPort::Failure& why = {});
    // Closes the current port and opens `name` in its place, sending the
    // state. A name that the port layer refuses on sight (missing, not a
    // serial device, a session's terminal) leaves the current port as it
    // is; one that fails to open has the old port opened again. Either way
    // the status says why; returns whether the new one opened.
    bool Choose(const QString& name);
    // Why the last choice did not open, as the status shows it; empty after a
    // choice that opened.
    const QString& ChoiceFailure() const { return choiceFailure_; }

    // Run regularly (a few times per retry period).
    void Poll();
    // The port brought bytes.
    void BytesArrived();
    // Intake has framed a frame of channel `chn`; `slotValid` says whether
    // the slot already holds one. Returns whether it is to be taken.
    bool FrameArrives(int chn, const QByteArray& frame, bool slotValid);

    Link State() const { return link_; }
    const QString& Port() const { return name_; }
    // The status line's link part: empty while frames come as they should.
    QString StateText() const;
    // Frames per second over the last kRateWindowMs.
    double FramesPerSecond() const;
    // Frames of channel `chn` taken in since the start (FrameArrives said
    // yes).
    std::int64_t FramesTaken(int chn) const;
    QString RateText() const;

    // Runs after each change of StateText or RateText.
    std::function<void()> OnStatus;

private:
    void SendState();
    void Notify();
    bool AnyChecked() const;
    void Reopened();

    CommPort& port_;
    Clock clock_;
    std::function<PanelState()> state_;

    Link link_ = Link::Unwatched;
    QString name_;
    std::int64_t nextRetry_ = 0;
    std::int64_t lastByte_ = 0;   // or the moment the silence began to count
    std::int64_t lastFrame_ = 0;  // or the moment frames began to be due
    std::int64_t lastState_ = 0;  // last time the state went out for silence
    bool resending_ = false;      // the state goes out until a frame comes
    bool silenced_ = false;       // ... because the port fell silent
    bool everOpen_ = false;       // the port kept has been open since Watch or Choose
    bool firstOpen_ = false;      // ... and the last opening was its first: "connected"
    bool wasChecked_ = false;
    std::int64_t reconnectedAt_ = -1;
    bool heldReturn_ = false;  // the state went out with hold on after a return
    bool heldLost_ = false;    // ... and a held channel came back all zeros
    QString failure_;          // why the port will not open, when not just absent
    QString choiceFailure_;    // why the port last chosen did not open
    std::deque<std::int64_t> frameTimes_;
    std::vector<std::int64_t> taken_;  // per channel
    QString shownState_, shownRate_;
};
