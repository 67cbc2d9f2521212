#include "devtools/gdb_packets.h"

namespace kxdev {
namespace {

int HexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

void PacketReader::Feed(const std::uint8_t* data, std::size_t n, std::vector<Event>& out) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = data[i];
        switch (state_) {
            case State::Idle:
                if (c == '$') {
                    state_ = State::Payload;
                    payload_.clear();
                    overlong_ = false;
                    sum_ = 0;
                } else if (c == 0x03) {
                    out.push_back({Kind::Interrupt, {}});
                } else if (c == '+') {
                    out.push_back({Kind::Ack, {}});
                } else if (c == '-') {
                    out.push_back({Kind::Nak, {}});
                }
                break;
            case State::Payload:
                if (c == '#') {
                    state_ = State::Check1;
                } else if (c == '$') {
                    payload_.clear();
                    overlong_ = false;
                    sum_ = 0;
                } else {
                    sum_ = static_cast<std::uint8_t>(sum_ + c);
                    if (payload_.size() < kMaxPayload)
                        payload_.push_back(static_cast<char>(c));
                    else
                        overlong_ = true;
                }
                break;
            case State::Check1:
                check_ = HexValue(c);
                state_ = State::Check2;
                break;
            case State::Check2: {
                const int low = HexValue(c);
                state_ = State::Idle;
                if (check_ < 0 || low < 0 || ((check_ << 4) | low) != sum_) {
                    out.push_back({Kind::BadChecksum, {}});
                } else if (overlong_) {
                    out.push_back({Kind::Overlong, {}});
                } else {
                    out.push_back({Kind::Packet, std::move(payload_)});
                }
                payload_.clear();
                break;
            }
        }
    }
}

std::string FramePacket(std::string_view payload) {
    std::string s;
    s.reserve(payload.size() + 4);
    s.push_back('$');
    std::uint8_t sum = 0;
    for (const char ch : payload) {
        const auto c = static_cast<std::uint8_t>(ch);
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            s.push_back('}');
            sum = static_cast<std::uint8_t>(sum + '}');
            const auto e = static_cast<std::uint8_t>(c ^ 0x20);
            s.push_back(static_cast<char>(e));
            sum = static_cast<std::uint8_t>(sum + e);
        } else {
            s.push_back(ch);
            sum = static_cast<std::uint8_t>(sum + c);
        }
    }
    s.push_back('#');
    s.push_back(kDigits[sum >> 4]);
    s.push_back(kDigits[sum & 15]);
    return s;
}

std::string ToHex(const std::uint8_t* data, std::size_t n) {
    std::string s;
    s.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(kDigits[data[i] >> 4]);
        s.push_back(kDigits[data[i] & 15]);
    }
    return s;
}

bool FromHex(std::string_view hex, std::vector<std::uint8_t>& out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexValue(static_cast<std::uint8_t>(hex[i]));
        const int lo = HexValue(static_cast<std::uint8_t>(hex[i + 1]));
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return true;
}

std::string RegisterHex(std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    return ToHex(b, 4);
}

bool ParseRegisterHex(std::string_view hex, std::uint32_t& v) {
    std::vector<std::uint8_t> b;
    if (hex.size() != 8 || !FromHex(hex, b)) return false;
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
}

bool ParseHexNumber(std::string_view s, std::uint64_t& v) {
    if (s.empty() || s.size() > 16) return false;
    v = 0;
    for (const char ch : s) {
        const int d = HexValue(static_cast<std::uint8_t>(ch));
        if (d < 0) return false;
        v = (v << 4) | static_cast<std::uint64_t>(d);
    }
    return true;
}

bool ParseAddress(std::string_view s, std::uint32_t& addr) {
    std::uint64_t v;
    if (!ParseHexNumber(s, v)) return false;
    const auto low = static_cast<std::uint32_t>(v);
    const std::uint64_t high = v >> 32;
    const std::uint64_t sign = (low & 0x80000000u) ? 0xFFFFFFFFull : 0;
    if (high != 0 && high != sign) return false;
    addr = low;
    return true;
}

bool Unescape(std::string_view in, std::vector<std::uint8_t>& out) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        auto c = static_cast<std::uint8_t>(in[i]);
        if (c == '}') {
            if (++i == in.size()) return false;
            c = static_cast<std::uint8_t>(static_cast<std::uint8_t>(in[i]) ^ 0x20);
        }
        out.push_back(c);
    }
    return true;
}

}  // namespace kxdev
