// UART1: baud clock from U1BRG (16 or, with BRGH, 4 ticks per count), a
// transmit buffer in front of the shift register (UTXBF, TRMT), a receive
// buffer (URXDA, overrun), the receive flag while data waits (URXISEL 0).
// The line itself is outside the chip: bytes sent are handed to a line sink,
// bytes arriving are queued by the board with their start time and their
// sender's bit time, and the receiver samples them at its own bit time.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "chip/register_file.h"
#include "chip/intc.h"
#include "chip/scheduler.h"

namespace kxsim {

inline constexpr unsigned kUartFifoDepth = 4;

// A hardware buffer of N entries (what the chip has: a fixed FIFO).
template <typename T, unsigned N>
class Fifo {
public:
    void clear() { head_ = count_ = 0; }
    unsigned size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const T& front() const { return items_[head_]; }
    void pop_front() {
        head_ = (head_ + 1) % N;
        --count_;
    }
    void push_back(const T& v) {
        items_[(head_ + count_) % N] = v;
        ++count_;
    }

private:
    T items_[N]{};
    unsigned head_ = 0;
    unsigned count_ = 0;
};

// A byte the transmitter has put on its output.
struct TxByte {
    std::uint8_t value;
    Tick start;  // start bit begins
    Tick end;    // stop bit ends
};

// A byte on the receive line, as its sender puts it there.
struct RxFrame {
    std::uint8_t value;
    Tick start;       // the falling edge of the start bit
    double bitTicks;  // the sender's bit time
};

class Uart {
public:
    Uart(Scheduler& sched, InterruptController& intc)
        : sched_(sched),
          intc_(intc),
          txShift_(sched.Add(*this, [](Uart& u, Tick t) { u.OnTxShift(t); })),
          rxArrival_(sched.Add(*this, [](Uart& u, Tick t) { u.OnRxArrival(t); })) {
        intc_.AnswerFor(Irq::U1Rx, *this, [](const Uart& u) { return u.RxPending(); });
        intc_.AnswerFor(Irq::U1Err, *this, [](const Uart& u) { return u.RxPending(); });
        intc_.AnswerFor(Irq::U1Tx, *this, [](const Uart& u) { return u.sched_.Armed(u.txShift_); });
    }
    void Reset();
    // U1MODE, U1STA, U1BRG, U1TXREG (write only) and U1RXREG (reading takes
    // the oldest byte).
    void Map(RegisterFile& regs);

    // Ticks per bit from U1BRG and BRGH.
    Tick BitTicks() const { return static_cast<Tick>(mode_ & kBrgh ? 4 : 16) * (static_cast<Tick>(brg_) + 1); }
    // Bits per character on the line: start, data, parity, stop.
    unsigned FrameBits() const;
    bool On() const { return (mode_ & kOn) != 0; }
    bool TxEnabled() const { return On() && (sta_ & kUtxen); }
    bool RxEnabled() const { return On() && (sta_ & kUrxen); }

    std::uint32_t ReadMode() const { return mode_; }
    std::uint32_t ReadSta(Tick now) const;
    // U1STA changes only with events, accesses and RIDLE, which falls when
    // the next byte's start bit begins.
    Tick StaStableUntil(Tick now) const { return rxFrontStart_ > now ? rxFrontStart_ : kNever; }
    std::uint32_t ReadBrg() const { return brg_; }
    std::uint32_t ReadRx(Tick now);
    void WriteMode(std::uint32_t v, Tick now);
    void WriteSta(std::uint32_t v, Tick now);
    void WriteBrg(std::uint32_t v) {
        brg_ = v & 0xFFFFu;
        ScheduleRx();  // the receiver's bit time sets when a byte is complete
    }
    void WriteTx(std::uint32_t v, Tick now);

    void OnTxShift(Tick t);
    void OnRxArrival(Tick t);
    // After a write to IFS1: the receive flag comes back while data waits.
    void RefreshFlags();

    // Receive line. The board queues frames in time order.
    void QueueRx(const RxFrame& f);
    bool RxPending() const { return !rxLine_.empty() || !rxFifo_.empty(); }
    Tick RxLineEnd() const { return rxLineEnd_; }
    // The start bit of the byte the transmitter is shifting out, or kNever.
    Tick ShiftingSince() const { return shifting_ ? shiftStart_ : kNever; }

    // Transmit line: every byte that left the shift register.
    std::vector<TxByte>& TxLog() { return txLog_; }
    const std::vector<TxByte>& TxLog() const { return txLog_; }
    // Whether the pins reach the line: set by the chip from its pin mapping
    // (Chip::UpdateUartWiring).
    bool TxLineConnected = true;
    bool RxLineConnected = true;
    std::uint64_t TxBlocked = 0;  // bytes sent while the pin was not wired to the line
    std::uint64_t RxMissed = 0;   // bytes that arrived with the receiver off or unwired
    std::uint64_t Overruns = 0;
    std::uint64_t FramingErrors = 0;

private:
    static constexpr std::uint32_t kOn = 1u << 15;
    static constexpr std::uint32_t kBrgh = 1u << 3;
    static constexpr std::uint32_t kUrxen = 1u << 12;
    static constexpr std::uint32_t kUtxen = 1u << 10;
    static constexpr std::uint32_t kUtxbf = 1u << 9;
    static constexpr std::uint32_t kTrmt = 1u << 8;
    static constexpr std::uint32_t kRidle = 1u << 4;
    static constexpr std::uint32_t kPerr = 1u << 3;
    static constexpr std::uint32_t kFerr = 1u << 2;
    static constexpr std::uint32_t kOerr = 1u << 1;
    static constexpr std::uint32_t kUrxda = 1u << 0;

    void StartShift(Tick now);
    void ScheduleRx();
    // The byte and stop-bit level a receiver with our bit time reads from f.
    bool Sample(const RxFrame& f, std::uint16_t& value) const;

    Scheduler& sched_;
    InterruptController& intc_;
    // The transmit shift register has sent its last bit.
    const EventSlot txShift_;
    // A byte on the receive line has reached its stop bit.
    const EventSlot rxArrival_;

    std::uint32_t mode_ = 0;
    std::uint32_t sta_ = 0;  // the writable bits and OERR
    std::uint32_t brg_ = 0;

    Fifo<std::uint8_t, kUartFifoDepth> txFifo_;
    bool shifting_ = false;
    std::uint8_t shiftByte_ = 0;
    Tick shiftStart_ = 0;

    struct RxEntry {
        std::uint16_t value;
        bool framingError;
    };
    Fifo<RxEntry, kUartFifoDepth> rxFifo_;
    std::uint32_t lastRx_ = 0;
    std::deque<RxFrame> rxLine_;
    Tick rxFrontStart_ = kNever;  // start bit of the first byte on the line
    Tick rxLineEnd_ = 0;
    std::vector<TxByte> txLog_;
};

}  // namespace kxsim
