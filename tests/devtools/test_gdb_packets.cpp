// The GDB remote protocol's framing without a socket: what the reader makes
// of the bytes a debugger (or anything else) sends, the replies' framing
// and escapes read back, and the numbers packets carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devtools/gdb_packets.h"

using kxdev::PacketReader;
using Kind = PacketReader::Kind;

namespace {

std::string Checksum(const std::string& payload) {
    unsigned sum = 0;
    for (const char c : payload) sum += static_cast<unsigned char>(c);
    char b[4];
    std::snprintf(b, sizeof b, "%02x", sum & 0xFF);
    return b;
}

std::string Packet(const std::string& payload) { return "$" + payload + "#" + Checksum(payload); }

struct ReaderCase {
    const char* name;
    std::vector<std::string> chunks;  // fed one after the other
    std::vector<std::pair<Kind, std::string>> events;
};

TEST(GdbPackets, TheReaderSplitsWhatArrivesIntoPacketsAndSignals) {
    const std::string big(PacketReader::kMaxPayload + 1, 'a');
    const std::string full(PacketReader::kMaxPayload, 'a');
    const ReaderCase cases[] = {
        {"a packet", {"$m80000000,4#" + Checksum("m80000000,4")}, {{Kind::Packet, "m80000000,4"}}},
        {"upper-case checksum digits", {"$OK#9A"}, {{Kind::Packet, "OK"}}},
        {"split anywhere",
         {"$m0", ",4", "#", Checksum("m0,4").substr(0, 1), Checksum("m0,4").substr(1)},
         {{Kind::Packet, "m0,4"}}},
        {"a wrong checksum", {"$g#00"}, {{Kind::BadChecksum, ""}}},
        {"a checksum that is not hex", {"$g#z7"}, {{Kind::BadChecksum, ""}}},
        {"acknowledgements and Ctrl-C between packets",
         {"+-\x03"},
         {{Kind::Ack, ""}, {Kind::Nak, ""}, {Kind::Interrupt, ""}}},
        {"bytes between packets are ignored", {"hello" + Packet("?") + "\r\n"}, {{Kind::Packet, "?"}}},
        {"a '$' in a packet starts another", {"$m80$" + Packet("?").substr(1)}, {{Kind::Packet, "?"}}},
        {"0x03 inside a packet is data", {Packet("a\x03z")}, {{Kind::Packet, "a\x03z"}}},
        {"escapes stay for the command to undo", {Packet("X0,1:}]")}, {{Kind::Packet, "X0,1:}]"}}},
        {"the longest payload taken", {Packet(full)}, {{Kind::Packet, full}}},
        {"one byte longer", {Packet(big)}, {{Kind::Overlong, ""}}},
        {"longer and a wrong checksum", {"$" + big + "#00"}, {{Kind::BadChecksum, ""}}},
        {"two packets in one read",
         {Packet("g") + "+" + Packet("?")},
         {{Kind::Packet, "g"}, {Kind::Ack, ""}, {Kind::Packet, "?"}}},
        {"a packet cut off has told nothing yet", {"$m80000000,"}, {}},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        PacketReader r;
        std::vector<PacketReader::Event> got;
        for (const auto& chunk : c.chunks) r.Feed(chunk, got);
        ASSERT_EQ(got.size(), c.events.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, c.events[i].first) << i;
            EXPECT_EQ(got[i].payload, c.events[i].second) << i;
        }
    }
}

TEST(GdbPackets, EveryByteFramedAndEscapedReadsBackAsItWas) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    for (const std::string& payload : {std::string("OK"), std::string("$#}*"), all}) {
        const std::string framed = kxdev::FramePacket(payload);
        // Nothing in the framed payload can end or start a packet early.
        const std::string inside = framed.substr(1, framed.size() - 4);
        EXPECT_EQ(inside.find_first_of("$#*"), std::string::npos);
        PacketReader r;
        std::vector<PacketReader::Event> got;
        r.Feed(framed, got);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].kind, Kind::Packet);
        std::vector<std::uint8_t> back;
        ASSERT_TRUE(kxdev::Unescape(got[0].payload, back));
        EXPECT_EQ(std::string(back.begin(), back.end()), payload);
    }
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(kxdev::Unescape("ab}", out)) << "an escape with nothing after it";
}

TEST(GdbPackets, NumbersAsPacketsCarryThem) {
    struct AddressCase {
        const char* text;
        bool ok;
        std::uint32_t addr;
    };
    const AddressCase addresses[] = {
        {"9d000ccc", true, 0x9D000CCC},
        {"ffffffff9d000ccc", true, 0x9D000CCC},  // a 32-bit MIPS target's addresses sign-extended
        {"0", true, 0},
        {"1ffffffff", false, 0},
        {"ffffffff1d000000", false, 0},  // not the sign extension of its lower half
        {"", false, 0},
        {"12345678901234567", false, 0},
        {"9d00zccc", false, 0},
    };
    for (const AddressCase& c : addresses) {
        SCOPED_TRACE(c.text);
        std::uint32_t a = 0;
        EXPECT_EQ(kxdev::ParseAddress(c.text, a), c.ok);
        if (c.ok) {
            EXPECT_EQ(a, c.addr);
        }
    }
    EXPECT_EQ(kxdev::RegisterHex(0x9D000CCCu), "cc0c009d") << "registers go little-endian";
    std::uint32_t v = 0;
    EXPECT_TRUE(kxdev::ParseRegisterHex("cc0c009d", v));
    EXPECT_EQ(v, 0x9D000CCCu);
    EXPECT_FALSE(kxdev::ParseRegisterHex("cc0c00", v));
    EXPECT_FALSE(kxdev::ParseRegisterHex("xxxxxxxx", v));
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(kxdev::FromHex("00ff7F", bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0xFF, 0x7F}));
    EXPECT_FALSE(kxdev::FromHex("0", bytes));
    EXPECT_FALSE(kxdev::FromHex("0g", bytes));
}

}  // namespace
