#include "machine/line.h"

#include <cmath>

#include "machine/run_control.h"

namespace kxsim {

Tick Line::SendAt(Tick start, std::span<const std::uint8_t> bytes, Tick gap, double bitTicks) {
    if (bitTicks <= 0.0) bitTicks = kHostBitTicks;
    if (start < run_.Now()) throw SimError("bytes cannot be put on the line in the past");
    if (start < lineFree_) throw SimError("bytes would overlap the bytes already on the line");
    if (gap < 0) throw SimError("a negative pause between bytes");
    double t = static_cast<double>(start);
    for (const std::uint8_t b : bytes) {
        const RxFrame f{b, static_cast<Tick>(std::llround(t)), bitTicks};
        uart_.QueueRx(f);
        if (onSend_) onSend_(f);
        t += 10.0 * bitTicks + static_cast<double>(gap);
    }
    lineFree_ = static_cast<Tick>(std::ceil(t - static_cast<double>(gap)));
    if (lineFree_ < start) lineFree_ = start;
    return lineFree_;
}

Tick Line::Send(std::span<const std::uint8_t> bytes, Tick gap, double bitTicks) {
    const Tick now = run_.Now();
    return SendAt(lineFree_ > now ? lineFree_ : now, bytes, gap, bitTicks);
}

std::vector<std::uint8_t> Line::TransmittedBytes() const {
    std::vector<std::uint8_t> out;
    for (const TxByte& b : uart_.TxLog()) out.push_back(b.value);
    return out;
}

}  // namespace kxsim
