// The store of frames: every frame taken in, with the settings it was made
// under and its arrival time, so that what is drawn, measured and exported is
// always one frame with its own settings, and the user can go back to an
// earlier one.
//
// Frames are kept in order of arrival, all channels in one sequence, up to a
// bound (100, 1000 or 10 000 frames in all); when it is reached the oldest
// frame goes. Each frame knows the latest frame of every channel at its
// arrival, so the frames shown at a point of the history (one per channel)
// are found at once.
//
// A held device sends the capture it holds again and again, one frame per
// channel in turn: such a frame (the held device's resend: identical bytes,
// the same settings but for the Hold box, while held) is counted once, as
// the frame it repeats. A fresh acquisition that happens to match its
// predecessor byte for byte while the Hold box is ticked counts once too;
// it holds nothing the store lacks.
#pragma once

#include "PanelState.h"
#include "TriggerState.h"
#include "wire.h"

#include <QByteArrayView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The settings a frame was made under, as the panel and the menu stood when
// it arrived.
struct FrameSettings {
    int sweep = 0;                                 // the Range index 0..5: 0.8 us * 2^row per device sample
    int ensmall = 1;                               // Magnify: device samples per display unit (1, 2, 4, 8)
    int position = 0;                              // the window's start, 0..4096 (the position bar)
    int divWidth = 40;                             // the vertical grid's pitch, display units
    int trgChn = 0;                                // trigger source 0..2
    int trgLevel = 128;                            // the trigger level bar 0..255
    bool rising = true;                            // the Polarity box
    bool hold = false;                             // the Hold box
    int bias = 128;                                // the Bias bar 0..255
    std::array<bool, 3> channels{};                // the channel boxes
    std::array<double, 3> probe{{1.0, 1.0, 1.0}};  // probe factors
    std::array<int, 3> offset{};                   // Pos. bars -128..128 (the picture only)
    int refChn = 0;                                // the reference channel 0..2 (the picture only)
    int gndOffset = 0;                             // the picture's shift for the ground, -255..0 (ModDef)

    bool operator==(const FrameSettings&) const = default;

    // The device's true sample period, the time of one display unit, and of
    // one division of the vertical grid, in seconds.
    double SamplePeriod() const;
    double RowPeriod() const;
    double TimePerDivision() const;
};

// Whether every field lies in the range the viewer can produce.
bool SettingsInRange(const FrameSettings& s);

// The panel's snapshot with what the picture adds (the traces' offsets, the
// reference channel and the ground's shift), as a frame's settings; and back, as the panel
// stood when the frame came (the captions from the Range and Magnify lists).
FrameSettings SettingsOf(const PanelState& panel, const std::array<int, 3>& offset, int refChn, int gndOffset);
PanelState PanelOf(const FrameSettings& s);

struct StoredFrame {
    std::array<std::uint8_t, wire::kFrameLen> bytes{};  // as they came
    FrameSettings settings;
    std::int64_t arrivalUs = 0;  // microseconds since 1970-01-01 UTC
    std::uint64_t seq = 0;       // arrival number in the store, never reused until Clear
    // Of the trigger channel's frames: the trigger state its samples show,
    // judged as if live (a held frame says whether the capture it repeats
    // was triggered). Other channels' frames: OffScreen.
    TrigState trigger = TrigState::OffScreen;
    bool triggerChannel = false;  // the frame is of the trigger source
    // Each channel's latest frame at this frame's arrival (seq + 1; 0: none).
    std::array<std::uint64_t, 3> latest{};

    int Channel() const { return bytes[wire::kFrameChannel]; }
};

class CaptureStore {
public:
    static constexpr std::array<int, 3> kCapacities = {100, 1000, 10000};
    static constexpr int kDefaultCapacity = 1000;
    // What the store may take at its largest bound, with everything it
    // allocates.
    static constexpr std::size_t kMemoryBound = std::size_t(8) << 20;

    enum class Taken {
        Stored,   // a new frame, now the newest
        Repeat,   // a held device's resend of the channel's latest frame
        Refused,  // not a whole frame of channel 0..2
    };

    CaptureStore();

    // Takes a frame that intake accepted (267 bytes), with the settings it
    // was made under and its arrival time.
    Taken Take(QByteArrayView frame, const FrameSettings& settings, std::int64_t arrivalUs);
    // Puts a frame back as it was stored before (a recording being opened):
    // its trigger state is judged again, its arrival number is the store's.
    Taken Restore(const std::array<std::uint8_t, wire::kFrameLen>& bytes, const FrameSettings& settings,
                  std::int64_t arrivalUs);

    int Capacity() const { return capacity_; }
    // One of kCapacities; a smaller bound drops the oldest frames. Anything
    // else is refused and changes nothing.
    bool SetCapacity(int frames);

    int Size() const { return int(size_); }
    bool Empty() const { return size_ == 0; }
    // Frame i, 0 the oldest, Size() - 1 the newest.
    const StoredFrame& At(int i) const;
    const StoredFrame* Newest() const { return size_ ? &At(int(size_) - 1) : nullptr; }
    // The frame of channel chn shown at frame i of the history: the latest of
    // that channel at or before i. Nothing when it has none or it was dropped.
    const StoredFrame* ChannelAt(int i, int chn) const;
    // The index of a frame by its arrival number; -1 once dropped.
    int IndexOf(std::uint64_t seq) const;

    // Held resends counted once since the last Clear.
    std::uint64_t Repeats() const { return repeats_; }

    // Empties the store; the bound stays.
    void Clear();

    // What the store has allocated now, and at most for a bound.
    std::size_t MemoryBytes() const;
    static constexpr std::size_t MemoryFor(int capacity) {
        return sizeof(CaptureStore) + std::size_t(capacity) * sizeof(StoredFrame);
    }

private:
    Taken Insert(const std::uint8_t* bytes, const FrameSettings& settings, std::int64_t arrivalUs);
    std::size_t Slot(std::size_t i) const { return (head_ + i) % ring_.size(); }

    std::vector<StoredFrame> ring_;  // allocated to the bound at the first frame
    std::size_t head_ = 0;           // slot of the oldest frame
    std::size_t size_ = 0;
    int capacity_ = kDefaultCapacity;
    std::uint64_t nextSeq_ = 0;
    std::uint64_t repeats_ = 0;
    std::array<std::uint64_t, 3> latest_{};  // seq + 1 of each channel's latest frame
};
