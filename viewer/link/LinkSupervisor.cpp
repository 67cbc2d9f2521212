#include "LinkSupervisor.h"

#include <algorithm>
#include <utility>

namespace {

bool AllSamplesZero(const QByteArray& frame) {
    const qsizetype n = std::min<qsizetype>(frame.size(), 256);
    for (qsizetype i = 0; i < n; ++i)
        if (frame[i] != 0) return false;
    return n > 0;
}

}  // namespace

LinkSupervisor::LinkSupervisor(CommPort& port, Clock clock, std::function<PanelState()> state)
    : port_(port), clock_(std::move(clock)), state_(std::move(state)) {}

void LinkSupervisor::Watch(const QString& name, const CommPort::Failure& why) {
    const std::int64_t now = clock_();
    name_ = name;
    lastByte_ = lastFrame_ = lastState_ = now;
    wasChecked_ = AnyChecked();
    resending_ = silenced_ = false;
    everOpen_ = port_.PortOpen();
    if (everOpen_) {
        link_ = Link::Live;
    } else {
        link_ = Link::Lost;
        nextRetry_ = now + kRetryMs;
        failure_ = why.kind == CommPort::Fault::None ? QString() : CannotOpenText(name, why);
    }
    Notify();
}

bool LinkSupervisor::Choose(const QString& name) {
    if (link_ == Link::Unwatched || name.isEmpty()) return false;
    if (name == name_ && port_.PortOpen()) return true;
    // What can be told on sight costs the port in use nothing.
    const CommPort::Failure refused = port_.Refusal(name);
    if (refused.kind != CommPort::Fault::None) {
        choiceFailure_ = CannotOpenText(name, refused);
        Notify();
        return false;
    }
    const QString old = name_;
    port_.SetPortOpen(false);
    if (OpenComPortNamed(port_, name)) {
        name_ = name;
        choiceFailure_.clear();
        Reopened();
        reconnectedAt_ = -1;  // chosen, not come back
        Notify();
        return true;
    }
    choiceFailure_ = CannotOpenText(name, port_.LastFailure());
    if (OpenComPortNamed(port_, old)) {
        Reopened();
        reconnectedAt_ = -1;
    } else {
        link_ = Link::Lost;
        nextRetry_ = clock_() + kRetryMs;
    }
    Notify();
    return false;
}

void LinkSupervisor::Reopened() {
    const std::int64_t now = clock_();
    link_ = Link::Live;
    firstOpen_ = !everOpen_;
    everOpen_ = true;
    lastByte_ = lastFrame_ = lastState_ = now;
    reconnectedAt_ = now;
    failure_.clear();
    wasChecked_ = AnyChecked();
    SendState();
    // Frames are due now; without one the state goes out again.
    resending_ = true;
    silenced_ = false;
}

void LinkSupervisor::Poll() {
    if (link_ == Link::Unwatched) return;
    const std::int64_t now = clock_();
    if (link_ == Link::Live) {
        port_.CheckLine();
        if (!port_.PortOpen()) {
            link_ = Link::Lost;
            nextRetry_ = now + kRetryMs;
            resending_ = silenced_ = false;
            choiceFailure_.clear();
            failure_.clear();
            Notify();
            return;
        }
    }
    if (link_ == Link::Lost) {
        if (now >= nextRetry_) {
            nextRetry_ = now + kRetryMs;
            if (OpenComPortNamed(port_, name_)) {
                Reopened();
                choiceFailure_.clear();
            } else {
                // Absent is what a lost port is; anything else is said, and
                // so is absence of a port that has never been open.
                const CommPort::Failure f = port_.LastFailure();
                const bool absent = f.kind == CommPort::Fault::None || f.kind == CommPort::Fault::NotFound ||
                                    f.kind == CommPort::Fault::Gone;
                const bool unsaid = f.kind == CommPort::Fault::None || (absent && everOpen_);
                failure_ = unsaid ? QString() : CannotOpenText(name_, f);
            }
        }
        Notify();
        return;
    }

    const PanelState st = state_();
    const bool checked = st.channels[0] || st.channels[1] || st.channels[2];
    if (checked && !wasChecked_) {
        // Frames are due from now on, not since the last one.
        lastByte_ = lastFrame_ = lastState_ = now;
    }
    wasChecked_ = checked;
    if (!st.hold) heldReturn_ = heldLost_ = false;
    if (checked) {
        const bool due = resending_ ? now - lastState_ >= kSilenceMs : now - lastByte_ >= kSilenceMs;
        if (due) {
            SendState();
            resending_ = silenced_ = true;
            lastState_ = now;
        }
    }
    Notify();
}

void LinkSupervisor::BytesArrived() { lastByte_ = clock_(); }

bool LinkSupervisor::FrameArrives(int chn, const QByteArray& frame, bool slotValid) {
    const std::int64_t now = clock_();
    lastByte_ = lastFrame_ = now;
    resending_ = false;
    if (silenced_) {
        reconnectedAt_ = now;
        firstOpen_ = false;  // the device came back
        silenced_ = false;
    }
    if (heldReturn_ && slotValid && AllSamplesZero(frame) && state_().hold) {
        heldLost_ = true;
        Notify();
        return false;
    }
    heldLost_ = false;
    if (chn >= 0) {
        if (std::size_t(chn) >= taken_.size()) taken_.resize(std::size_t(chn) + 1, 0);
        ++taken_[std::size_t(chn)];
    }
    frameTimes_.push_back(now);
    while (!frameTimes_.empty() && frameTimes_.front() <= now - kRateWindowMs) frameTimes_.pop_front();
    Notify();
    return true;
}

std::int64_t LinkSupervisor::FramesTaken(int chn) const {
    return chn >= 0 && std::size_t(chn) < taken_.size() ? taken_[std::size_t(chn)] : 0;
}

void LinkSupervisor::SendState() {
    if (!port_.PortOpen()) return;
    const PanelState st = state_();
    for (const auto& [cmd, val] : StatePackets(st)) SendCmd(port_, cmd, val);
    if (st.hold) heldReturn_ = true;
}

bool LinkSupervisor::AnyChecked() const {
    const PanelState st = state_();
    return st.channels[0] || st.channels[1] || st.channels[2];
}

QString LinkSupervisor::StateText() const {
    switch (link_) {
        case Link::Unwatched: return {};
        case Link::Lost:
            // A choice just refused says so over the old port's retries.
            if (!choiceFailure_.isEmpty()) return choiceFailure_;
            return failure_.isEmpty() ? QStringLiteral("port lost, waiting for it to return") : failure_;
        case Link::Live: break;
    }
    const std::int64_t now = clock_();
    if (heldLost_) return QStringLiteral("the device lost its held frames: release Hold for live frames");
    if (AnyChecked() && now - lastFrame_ >= kSilenceMs)
        return QStringLiteral("no frames for %1 s").arg((now - lastFrame_) / 1000);
    if (!choiceFailure_.isEmpty()) return choiceFailure_;
    if (reconnectedAt_ >= 0 && now - reconnectedAt_ < kReconnectedMs)
        return firstOpen_ ? QStringLiteral("connected") : QStringLiteral("reconnected");
    return {};
}

double LinkSupervisor::FramesPerSecond() const {
    const std::int64_t now = clock_();
    const auto n = std::count_if(frameTimes_.begin(), frameTimes_.end(),
                                 [now](std::int64_t t) { return t > now - kRateWindowMs; });
    return double(n) * 1000.0 / double(kRateWindowMs);
}

QString LinkSupervisor::RateText() const {
    if (link_ != Link::Live) return {};
    return QStringLiteral("%1 frames/s").arg(FramesPerSecond(), 0, 'f', 1);
}

void LinkSupervisor::Notify() {
    const QString s = StateText(), r = RateText();
    if (s == shownState_ && r == shownRate_) return;
    shownState_ = s;
    shownRate_ = r;
    if (OnStatus) OnStatus();
}
