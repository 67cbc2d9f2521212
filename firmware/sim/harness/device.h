// A harness for tests, benchmarks and fuzzers: the firmware running on the
// simulated machine, seen from the serial line. Power it on with a signal on
// each channel (the firmware's static data back to its reset state), send
// command packets, and take the waveform frames it sends, with their times;
// look at a channel's ring as the firmware holds it. kalderix-sim itself does
// not use it: it drives the machine directly and passes the bytes on
// unsplit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/signal.h"
#include "chip/sim_types.h"
#include "machine/machine.h"
#include "wire.h"

namespace kxsim {
class ImageProcessor;
}

namespace kxharness {

// The frame of protocol/wire.h, in the sizes the containers here take.
inline constexpr std::size_t kFrameBytes = wire::kFrameLen;
inline constexpr std::size_t kFrameSampleCount = wire::kFrameSamples;

struct Frame {
    std::array<std::uint8_t, kFrameBytes> bytes{};
    kxsim::Tick start = 0;  // start bit of the first byte
    kxsim::Tick end = 0;    // stop bit of the last byte

    std::uint8_t Sample(std::size_t k) const { return bytes[k]; }
    int TopIdx() const { return bytes[wire::kFrameTopLow] + 256 * bytes[wire::kFrameTopHigh]; }
    int Channel() const { return bytes[wire::kFrameChannel]; }
    int Ground() const { return bytes[wire::kFrameGround]; }
    // Bytes 260..265 zero and byte 266 the end-of-frame marker 100.
    bool TrailerOk() const;
};

// Command packet: code, value low, value high, 255.
std::array<std::uint8_t, 4> Packet(int code, int value);

// Samples of a window over channel `channel`'s ring as the firmware holds
// it now: entry (TrgIdx - 1024 + topIdx + k * ensmall) mod 2048 for k = 0..255.
std::array<std::uint8_t, kFrameSampleCount> RingWindow(int channel, int topIdx, int ensmall);
// The trigger index the firmware stored for the channel.
std::uint32_t StoredTrgIdx(int channel);

class Device {
public:
    explicit Device(kxsim::Machine& m = kxsim::Machine::Get()) : m_(m) {}

    // Runs the flashed image on `image` (loaded) in place of the firmware
    // compiled for the PC; nullptr: the PC build again. Takes effect at the
    // next PowerOn.
    void UseImage(kxsim::ImageProcessor* image);

    // Power-on reset of chip and board, the firmware's static data back to
    // its reset state (all zero, the current-row pointers on row 0), the
    // signals on the channels, and the firmware's main started (the image:
    // the core at its reset vector). Nothing has run yet.
    void PowerOn(const std::array<kxsim::Signal, 3>& signals);

    // Puts a command packet on the line, after what is already queued.
    // Returns the tick at which its last byte has arrived.
    kxsim::Tick Command(int code, int value);

    // Runs until `count` frames more than those already taken are complete,
    // or `limit` ticks have passed; returns the new frames. Bytes are split
    // into frames from the first byte the device ever sent, 267 at a time.
    std::vector<Frame> TakeFrames(std::size_t count, kxsim::Tick limit);
    // Runs for `ticks` and returns the frames completed meanwhile.
    std::vector<Frame> RunFor(kxsim::Tick ticks);

    // Bytes sent since power-on.
    std::uint64_t BytesSent() const { return bytesSent_; }
    kxsim::Machine& machine() { return m_; }

private:
    void Collect(std::vector<Frame>& out);

    kxsim::Machine& m_;
    kxsim::ImageProcessor* image_ = nullptr;
    std::vector<kxsim::TxByte> partial_;
    std::uint64_t bytesSent_ = 0;
};

}  // namespace kxharness
