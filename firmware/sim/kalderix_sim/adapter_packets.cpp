#include "kalderix_sim/adapter_packets.h"

namespace kxprog {

void AdapterPackets::Add(std::uint8_t byte, kxsim::Tick tick) {
    bytes_.push_back(byte);
    ticks_.push_back(tick);
}

void AdapterPackets::TakeDue(kxsim::Tick now, std::vector<std::uint8_t>& out) {
    Take(bytes_.size() / kPacketBytes * kPacketBytes, out);
    if (!bytes_.empty() && now - ticks_.front() >= kLatency) Take(bytes_.size(), out);
}

void AdapterPackets::TakeAll(std::vector<std::uint8_t>& out) { Take(bytes_.size(), out); }

void AdapterPackets::Take(std::size_t n, std::vector<std::uint8_t>& out) {
    if (n == 0) return;
    const auto count = static_cast<std::ptrdiff_t>(n);
    out.insert(out.end(), bytes_.begin(), bytes_.begin() + count);
    bytes_.erase(bytes_.begin(), bytes_.begin() + count);
    ticks_.erase(ticks_.begin(), ticks_.begin() + count);
}

}  // namespace kxprog
