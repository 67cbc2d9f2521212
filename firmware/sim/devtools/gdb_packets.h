// The framing of the GDB remote protocol, apart from any socket or target:
// a reader that splits the debugger's bytes into packets (checked against
// their checksum), acknowledgements and the interrupt byte; the framing of a
// reply; and the hexadecimal and binary encodings packets carry.
//
//   $payload#cs   a packet: cs is the sum of the payload's bytes modulo 256,
//                 two hex digits; in the payload '}' escapes the byte after
//                 it (XOR 0x20), so '$', '#', '}' and '*' can be carried
//   +  -          acknowledgement of the last packet, or a request to send
//                 it again
//   0x03          outside a packet: stop the running target (Ctrl-C)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxdev {

class PacketReader {
public:
    // The longest payload taken (what qSupported offers as PacketSize); a
    // longer one is read to its end and reported as Overlong.
    static constexpr std::size_t kMaxPayload = 4096;

    enum class Kind : std::uint8_t {
        Packet,       // a whole packet with a good checksum
        BadChecksum,  // a whole packet whose checksum does not match (or is not hex)
        Overlong,     // a whole packet longer than kMaxPayload (its checksum good)
        Interrupt,    // 0x03 between packets
        Ack,          // '+'
        Nak,          // '-'
    };
    struct Event {
        Kind kind;
        std::string payload;  // Packet only: as sent, escapes and all
    };

    // Takes the next bytes; what they complete is appended to `out`. Bytes
    // between packets other than '+', '-' and 0x03 are ignored; a '$' inside
    // a packet starts a new one (the broken one is dropped).
    void Feed(const std::uint8_t* data, std::size_t n, std::vector<Event>& out);
    void Feed(std::string_view s, std::vector<Event>& out) {
        Feed(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), out);
    }

private:
    enum class State : std::uint8_t { Idle, Payload, Check1, Check2 };
    State state_ = State::Idle;
    std::string payload_;
    bool overlong_ = false;
    std::uint8_t sum_ = 0;
    int check_ = 0;  // the first checksum digit's value, -1 when not hex
};

// "$payload#cs", the payload escaped where it must be.
std::string FramePacket(std::string_view payload);

// Two lower-case hex digits per byte.
std::string ToHex(const std::uint8_t* data, std::size_t n);
inline std::string ToHex(std::string_view s) {
    return ToHex(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
// Hex digits in pairs to bytes; false on an odd count or a non-hex digit.
bool FromHex(std::string_view hex, std::vector<std::uint8_t>& out);
// A little-endian 32-bit register value as eight hex digits.
std::string RegisterHex(std::uint32_t v);
// Eight hex digits of a little-endian 32-bit value; false if not that.
bool ParseRegisterHex(std::string_view hex, std::uint32_t& v);

// A hex number of 1..16 digits.
bool ParseHexNumber(std::string_view s, std::uint64_t& v);
// A 32-bit address as the debugger sends it: up to 8 hex digits, or 16
// whose upper half is the sign extension of the lower (a 32-bit MIPS target
// sign-extends its addresses).
bool ParseAddress(std::string_view s, std::uint32_t& addr);

// The binary data of an X packet: '}' escapes the next byte (XOR 0x20);
// false for a '}' at the end.
bool Unescape(std::string_view in, std::vector<std::uint8_t>& out);

}  // namespace kxdev
