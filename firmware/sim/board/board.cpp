#include "board/board.h"

#include <cmath>
#include <string>

#include "chip/chip.h"

namespace kxsim {

void Board::Reset() {
    channel_.fill(Signal{});
    for (auto& p : pinSource_) p.reset();
}

void Board::Check(const Signal& s) {
    if (!std::isfinite(s.frequencyHz) || !std::isfinite(s.amplitude) || !std::isfinite(s.offset) ||
        !std::isfinite(s.phase))
        throw SimError("a signal needs finite frequency, amplitude, offset and phase");
    // Above half the tick rate a wave has no meaning on a tick-based clock.
    if (s.frequencyHz > kTicksPerSecond / 2.0)
        throw SimError("a signal frequency above " + std::to_string(kTicksPerSecond / 2) + " Hz");
}

void Board::SetChannel(int channel, const Signal& s, Tick now) {
    if (channel < 0 || channel > 2) throw SimError("channel " + std::to_string(channel) + " does not exist (0..2)");
    Check(s);
    Change(now, [&] { channel_[channel] = s; });
}

void Board::SetPinSource(Pin pin, const Signal& s, Tick now) {
    if (static_cast<int>(pin) >= kPinCount) throw SimError("no such pin");
    Check(s);
    Change(now, [&] { pinSource_[static_cast<int>(pin)] = s; });
}

void Board::ClearPinSource(Pin pin, Tick now) {
    if (static_cast<int>(pin) >= kPinCount) throw SimError("no such pin");
    Change(now, [&] { pinSource_[static_cast<int>(pin)].reset(); });
}

int Board::ChannelOf(Pin pin) {
    switch (pin) {
        case Pin::RB2: return 0;  // AN4
        case Pin::RB1: return 1;  // AN3
        case Pin::RB0: return 2;  // AN2
        default: return -1;
    }
}

PinLevel Board::BiasLevel() const { return {chip_ ? chip_->Oc3Level() : SupplyFraction{}, 0.0}; }
PinLevel Board::ThresholdLevel() const { return {chip_ ? chip_->Oc4Level() : SupplyFraction{}, 0.0}; }

PinLevel Board::Level(Pin pin, Tick t) const {
    const auto& src = pinSource_[static_cast<int>(pin)];
    if (src) return {{}, src->Value(t)};
    if (chip_ && chip_->ports.PinIsOutput(pin)) {
        // Driven by the chip: the PWM outputs through their mapping, else the latch.
        if (pin == Pin::RB14 && chip_->ports.Oc3OnRb14()) return BiasLevel();
        if (pin == Pin::RA2 && chip_->ports.Oc4OnRa2()) return ThresholdLevel();
        return {{chip_->ports.LatLevel(pin) ? 1 : 0, 1}, 0.0};
    }
    const int ch = ChannelOf(pin);
    if (ch >= 0) return {BiasLevel().supply, channel_[ch].Value(t)};
    switch (pin) {
        case Pin::RB15: return BiasLevel();      // AN9: the ground reference
        case Pin::RB3: return ThresholdLevel();  // C1INA: the trigger threshold
        default: return {};
    }
}

Tick Board::NextBreak(Pin pin, Tick t) const {
    const auto& src = pinSource_[static_cast<int>(pin)];
    if (src) return src->NextBreak(t);
    if (chip_ && chip_->ports.PinIsOutput(pin)) return kNever;
    const int ch = ChannelOf(pin);
    return ch >= 0 ? channel_[ch].NextBreak(t) : kNever;
}

}  // namespace kxsim
