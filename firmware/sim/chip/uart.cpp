#include "chip/uart.h"

#include <cmath>

namespace kxsim {

void Uart::Reset() {
    mode_ = 0;
    sta_ = 0;
    brg_ = 0;
    txFifo_.clear();
    shifting_ = false;
    rxFifo_.clear();
    lastRx_ = 0;
    rxLine_.clear();
    rxFrontStart_ = kNever;
    rxLineEnd_ = 0;
    txLog_.clear();
    TxLineConnected = RxLineConnected = true;
    TxBlocked = RxMissed = Overruns = FramingErrors = 0;
    sched_.Cancel(txShift_);
    sched_.Cancel(rxArrival_);
}

unsigned Uart::FrameBits() const {
    const unsigned pdsel = (mode_ >> 1) & 3u;
    const unsigned data = pdsel == 3 ? 9 : 8;
    const unsigned parity = (pdsel == 1 || pdsel == 2) ? 1 : 0;
    const unsigned stop = (mode_ & 1u) ? 2 : 1;
    return 1 + data + parity + stop;
}

std::uint32_t Uart::ReadSta(Tick now) const {
    std::uint32_t v = sta_ & 0xFCE2u;  // writable bits and OERR
    if (txFifo_.size() >= kUartFifoDepth) v |= kUtxbf;
    if (!shifting_ && txFifo_.empty()) v |= kTrmt;
    if (rxFrontStart_ > now) v |= kRidle;
    if (!rxFifo_.empty()) {
        v |= kUrxda;
        if (rxFifo_.front().framingError) v |= kFerr;
    }
    return v;
}

std::uint32_t Uart::ReadRx(Tick now) {
    (void)now;
    if (!rxFifo_.empty()) {
        lastRx_ = rxFifo_.front().value;
        rxFifo_.pop_front();
    }
    RefreshFlags();
    return lastRx_;
}

void Uart::WriteMode(std::uint32_t v, Tick now) {
    const bool wasOn = On();
    mode_ = v & 0xBBFFu;
    if (wasOn && !On()) {
        // Switching the module off resets both buffers.
        txFifo_.clear();
        shifting_ = false;
        sched_.Cancel(txShift_);
        rxFifo_.clear();
        sta_ &= ~kOerr;
    }
    if (!shifting_ && !txFifo_.empty() && TxEnabled()) StartShift(now);
    ScheduleRx();  // BRGH and the frame format set when a byte is complete
}

void Uart::WriteSta(std::uint32_t v, Tick now) {
    // OERR can only be cleared; clearing it empties the receive buffer.
    const bool clearOerr = (sta_ & kOerr) && !(v & kOerr);
    sta_ = (v & 0xFCE0u) | (sta_ & kOerr);
    if (clearOerr) {
        sta_ &= ~kOerr;
        rxFifo_.clear();
    }
    if (!TxEnabled() && !shifting_) {
        // Disabling the transmitter resets its buffer.
        if (!(sta_ & kUtxen)) txFifo_.clear();
    }
    if (!shifting_ && !txFifo_.empty() && TxEnabled()) StartShift(now);
    RefreshFlags();
}

void Uart::WriteTx(std::uint32_t v, Tick now) {
    if (!On()) return;
    if (txFifo_.size() >= kUartFifoDepth) return;  // a full buffer drops the write
    txFifo_.push_back(static_cast<std::uint8_t>(v));
    if (!shifting_ && TxEnabled()) StartShift(now);
    RefreshFlags();
}

void Uart::StartShift(Tick now) {
    shiftByte_ = txFifo_.front();
    txFifo_.pop_front();
    shifting_ = true;
    shiftStart_ = now;
    sched_.Schedule(txShift_, now + BitTicks() * FrameBits());
}

void Uart::OnTxShift(Tick t) {
    shifting_ = false;
    if (TxLineConnected)
        txLog_.push_back(TxByte{shiftByte_, shiftStart_, t});
    else
        ++TxBlocked;
    if (!txFifo_.empty() && TxEnabled()) StartShift(t);
    RefreshFlags();
}

bool Uart::Sample(const RxFrame& f, std::uint16_t& value) const {
    // The receiver starts at the falling edge and samples each bit in its
    // middle at its own bit time; the sender's bits have the sender's width.
    const double tr = static_cast<double>(BitTicks());
    const unsigned bits = FrameBits();
    const unsigned data = ((mode_ >> 1) & 3u) == 3 ? 9 : 8;
    auto lineAt = [&](double offset) -> int {
        const long idx = static_cast<long>(std::floor(offset / f.bitTicks));
        if (idx <= 0) return 0;  // start bit
        if (idx <= 8) return (f.value >> (idx - 1)) & 1;
        return 1;  // stop bit, then the idle line
    };
    value = 0;
    for (unsigned b = 0; b < data; ++b) value |= static_cast<std::uint16_t>(lineAt((b + 1.5) * tr) << b);
    return lineAt((bits - 0.5) * tr) == 1;
}

void Uart::QueueRx(const RxFrame& f) {
    rxLine_.push_back(f);
    const Tick end = f.start + static_cast<Tick>(std::ceil(10.0 * f.bitTicks));
    if (end > rxLineEnd_) rxLineEnd_ = end;
    ScheduleRx();
}

void Uart::ScheduleRx() {
    rxFrontStart_ = rxLine_.empty() ? kNever : rxLine_.front().start;
    if (rxLine_.empty()) {
        sched_.Cancel(rxArrival_);
        return;
    }
    // The character is complete when the receiver samples its stop bit.
    const double at =
        static_cast<double>(rxLine_.front().start) + (FrameBits() - 0.5) * static_cast<double>(BitTicks());
    sched_.Schedule(rxArrival_, static_cast<Tick>(std::ceil(at)));
}

void Uart::OnRxArrival(Tick t) {
    (void)t;
    const RxFrame f = rxLine_.front();
    rxLine_.pop_front();
    if (!RxEnabled() || !RxLineConnected) {
        ++RxMissed;
    } else if (sta_ & kOerr) {
        // After an overrun nothing more is taken in until OERR is cleared.
        ++Overruns;
    } else if (rxFifo_.size() >= kUartFifoDepth) {
        sta_ |= kOerr;
        ++Overruns;
    } else {
        std::uint16_t v = 0;
        const bool stopOk = Sample(f, v);
        if (!stopOk) ++FramingErrors;
        rxFifo_.push_back(RxEntry{v, !stopOk});
    }
    RefreshFlags();
    ScheduleRx();
}

void Uart::RefreshFlags() {
    // URXISEL 0: flagged while at least one character waits; 1: half full
    // (2 of 4); 2: three quarters (3 of 4).
    const unsigned sel = (sta_ >> 6) & 3u;
    const std::size_t need = sel == 0 ? 1 : sel == 1 ? 2 : 3;
    if (rxFifo_.size() >= need) intc_.Raise(Irq::U1Rx);
    if (sta_ & kOerr) intc_.Raise(Irq::U1Err);
    // UTXISEL 0: flagged while the transmit buffer has room.
    const unsigned txsel = (sta_ >> 14) & 3u;
    const bool room = txFifo_.size() < kUartFifoDepth;
    const bool done = !shifting_ && txFifo_.empty();
    if ((txsel == 0 && room && TxEnabled()) || (txsel == 1 && done && TxEnabled()) ||
        (txsel == 2 && txFifo_.empty() && TxEnabled()))
        intc_.Raise(Irq::U1Tx);
}

void Uart::Map(RegisterFile& regs) {
    regs.Map(
        Reg::U1MODE, *this, [](const Uart& u, Tick) { return u.ReadMode(); },
        [](Uart& u, std::uint32_t v, Tick now) { u.WriteMode(v, now); });
    regs.Map(
        Reg::U1STA, *this, [](const Uart& u, Tick now) { return u.ReadSta(now); },
        [](Uart& u, std::uint32_t v, Tick now) { u.WriteSta(v, now); });
    regs.Map(
        Reg::U1BRG, *this, [](const Uart& u, Tick) { return u.ReadBrg(); },
        [](Uart& u, std::uint32_t v, Tick) { u.WriteBrg(v); });
    regs.Map(
        Reg::U1TXREG, *this, [](const Uart&, Tick) { return 0u; },
        [](Uart& u, std::uint32_t v, Tick now) { u.WriteTx(v, now); });
    regs.MapRead(
        Reg::U1RXREG, *this, [](const Uart&, Tick) { return 0u; }, [](Uart& u, Tick now) { return u.ReadRx(now); },
        RegisterFile::ReadOnly{});
}

}  // namespace kxsim
