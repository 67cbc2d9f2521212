#include "CaptureStore.h"

#include "Calibration.h"
#include "TimeBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

static_assert(CaptureStore::MemoryFor(10000) <= CaptureStore::kMemoryBound, "10 000 frames fit the stated bound");

double FrameSettings::SamplePeriod() const { return DevicePeriod(sweep); }

double FrameSettings::RowPeriod() const { return ::RowPeriod(sweep, ensmall); }

double FrameSettings::TimePerDivision() const { return ::TimePerDivision(divWidth, sweep, ensmall); }

bool SettingsInRange(const FrameSettings& s) {
    const auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    if (!in(s.sweep, 0, 5) || !in(s.position, 0, 4096) || !in(s.divWidth, 1, 256) || !in(s.trgChn, 0, 2) ||
        !in(s.trgLevel, 0, 255) || !in(s.bias, 0, 255) || !in(s.refChn, 0, 2) || !in(s.gndOffset, -255, 0))
        return false;
    if (s.ensmall != 1 && s.ensmall != 2 && s.ensmall != 4 && s.ensmall != 8) return false;
    for (int i = 0; i < 3; ++i)
        if (!ValidProbe(s.probe[std::size_t(i)]) || !in(s.offset[std::size_t(i)], -128, 128)) return false;
    return true;
}

FrameSettings SettingsOf(const PanelState& p, const std::array<int, 3>& offset, int refChn, int gndOffset) {
    FrameSettings s;
    s.sweep = p.sweep;
    s.ensmall = p.ensmall;
    s.position = p.position;
    s.divWidth = p.divWidth;
    s.trgChn = p.trgChn;
    s.trgLevel = p.trgLevel;
    s.rising = p.rising;
    s.hold = p.hold;
    s.bias = p.bias;
    s.channels = p.channels;
    s.probe = p.probe;
    s.offset = offset;
    s.refChn = refChn;
    s.gndOffset = gndOffset;
    return s;
}

PanelState PanelOf(const FrameSettings& s) {
    PanelState p;
    p.sweep = s.sweep;
    p.ensmall = s.ensmall;
    p.position = s.position;
    p.divWidth = s.divWidth;
    p.trgChn = s.trgChn;
    p.trgLevel = s.trgLevel;
    p.rising = s.rising;
    p.hold = s.hold;
    p.bias = s.bias;
    p.channels = s.channels;
    p.probe = s.probe;
    if (s.sweep >= 0 && s.sweep < kRangeCount)
        p.rangeCaption = QString::fromLatin1(kRangeCaptions[std::size_t(s.sweep)]);
    for (const MagnifyEntry& e : kMagnifyEntries)
        if (e.ensmall == s.ensmall) p.magnifyCaption = QString::fromLatin1(e.caption);
    return p;
}

CaptureStore::CaptureStore() = default;

CaptureStore::Taken CaptureStore::Take(QByteArrayView frame, const FrameSettings& settings, std::int64_t arrivalUs) {
    if (frame.size() != wire::kFrameLen) return Taken::Refused;
    return Insert(reinterpret_cast<const std::uint8_t*>(frame.data()), settings, arrivalUs);
}

CaptureStore::Taken CaptureStore::Restore(const std::array<std::uint8_t, wire::kFrameLen>& bytes,
                                          const FrameSettings& settings, std::int64_t arrivalUs) {
    return Insert(bytes.data(), settings, arrivalUs);
}

namespace {

// The settings of two frames but for the Hold box.
bool SameButHold(FrameSettings a, const FrameSettings& b) {
    a.hold = b.hold;
    return a == b;
}

}  // namespace

CaptureStore::Taken CaptureStore::Insert(const std::uint8_t* bytes, const FrameSettings& settings,
                                         std::int64_t arrivalUs) {
    const int chn = bytes[wire::kFrameChannel];
    if (chn > 2) return Taken::Refused;

    // A held device's resend: the channel's latest frame once more.
    if (settings.hold && latest_[std::size_t(chn)] != 0) {
        const int last = IndexOf(latest_[std::size_t(chn)] - 1);
        if (last >= 0) {
            const StoredFrame& prev = At(last);
            if (std::memcmp(prev.bytes.data(), bytes, wire::kFrameLen) == 0 && SameButHold(prev.settings, settings)) {
                ++repeats_;
                return Taken::Repeat;
            }
        }
    }

    if (ring_.capacity() < std::size_t(capacity_)) ring_.reserve(std::size_t(capacity_));
    StoredFrame* f;
    if (size_ < std::size_t(capacity_)) {
        f = &ring_.emplace_back();
        ++size_;
    } else {
        // Full: the oldest frame's slot takes the new one.
        f = &ring_[head_];
        head_ = (head_ + 1) % ring_.size();
    }
    std::memcpy(f->bytes.data(), bytes, wire::kFrameLen);
    f->settings = settings;
    f->arrivalUs = arrivalUs;
    f->seq = nextSeq_++;
    f->triggerChannel = chn == settings.trgChn;
    f->trigger = TrigState::OffScreen;
    if (f->triggerChannel) {
        PanelState view;
        view.trgLevel = settings.trgLevel;
        view.rising = settings.rising;
        view.hold = false;  // what the capture shows, held or not
        view.position = settings.position;
        view.ensmall = settings.ensmall;
        const std::span<const std::uint8_t> samples(f->bytes.data(), wire::kFrameSamples);
        const int ground = int(f->bytes[wire::kFrameGround]) + 256 * int(f->bytes[wire::kFrameGroundHigh]);
        f->trigger = ClassifyTrigger(samples, ground, view);
    }
    latest_[std::size_t(chn)] = f->seq + 1;
    f->latest = latest_;
    return Taken::Stored;
}

bool CaptureStore::SetCapacity(int frames) {
    if (std::find(kCapacities.begin(), kCapacities.end(), frames) == kCapacities.end()) return false;
    if (frames == capacity_) return true;
    // Laid out afresh, oldest first, so that the ring can grow again.
    const std::size_t keep = std::min(size_, std::size_t(frames));
    std::vector<StoredFrame> next;
    if (keep > 0) {
        next.reserve(std::size_t(frames));
        for (std::size_t i = size_ - keep; i < size_; ++i) next.push_back(ring_[Slot(i)]);
    }
    ring_.swap(next);
    head_ = 0;
    size_ = keep;
    capacity_ = frames;
    return true;
}

const StoredFrame& CaptureStore::At(int i) const { return ring_[Slot(std::size_t(i))]; }

int CaptureStore::IndexOf(std::uint64_t seq) const {
    if (size_ == 0) return -1;
    const std::uint64_t oldest = At(0).seq;
    if (seq < oldest || seq - oldest >= size_) return -1;
    return int(seq - oldest);
}

const StoredFrame* CaptureStore::ChannelAt(int i, int chn) const {
    if (i < 0 || std::size_t(i) >= size_ || chn < 0 || chn > 2) return nullptr;
    const std::uint64_t l = At(i).latest[std::size_t(chn)];
    if (l == 0) return nullptr;
    const int idx = IndexOf(l - 1);
    return idx < 0 ? nullptr : &At(idx);
}

void CaptureStore::Clear() {
    std::vector<StoredFrame>().swap(ring_);
    head_ = 0;
    size_ = 0;
    nextSeq_ = 0;
    repeats_ = 0;
    latest_ = {};
}

std::size_t CaptureStore::MemoryBytes() const { return sizeof(CaptureStore) + ring_.capacity() * sizeof(StoredFrame); }
