#include "RecordingFile.h"

#include "Calibration.h"
#include "SaveWhole.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <zlib.h>

#include <bit>
#include <cstring>

using namespace recording;

namespace {

// Header fields (docs/recording-format.md).
constexpr int kHVersion = 8, kHHeaderLen = 10, kHRecordLen = 12, kHReserved = 14, kHCount = 16, kHSaved = 20,
              kHCrc = 28;
// Record fields.
constexpr int kRArrival = 0, kRSweep = 8, kREnsmall = 9, kRPosition = 10, kRDivWidth = 12, kRTrgChn = 14, kRLevel = 15,
              kRBias = 16, kRFlags = 17, kRRefChn = 18, kRPad1 = 19, kROffsets = 20, kRGndOffset = 26, kRProbes = 28,
              kRFrame = 52, kRPad3 = kRFrame + wire::kFrameLen, kRCrc = 320;
static_assert(kRPad3 == 319 && kRCrc + 4 == kRecordLen, "the record's fields fill it");

// Flags: the Polarity box, the Hold box, the three channel boxes.
constexpr std::uint8_t kFRising = 1, kFHold = 2, kFChannel0 = 4, kFKnown = 0x1f;

std::uint32_t Crc(const std::uint8_t* p, int n) { return std::uint32_t(crc32(0L, p, uInt(n))); }

template <typename T>
void Put(std::uint8_t* p, T v) {
    qToLittleEndian(v, p);
}
template <typename T>
T Get(const std::uint8_t* p) {
    return qFromLittleEndian<T>(p);
}

void PutRecord(std::uint8_t* r, const RecordedFrame& f) {
    const FrameSettings& s = f.settings;
    std::memset(r, 0, kRecordLen);
    Put<std::int64_t>(r + kRArrival, f.arrivalUs);
    r[kRSweep] = std::uint8_t(s.sweep);
    r[kREnsmall] = std::uint8_t(s.ensmall);
    Put<std::uint16_t>(r + kRPosition, std::uint16_t(s.position));
    Put<std::uint16_t>(r + kRDivWidth, std::uint16_t(s.divWidth));
    r[kRTrgChn] = std::uint8_t(s.trgChn);
    r[kRLevel] = std::uint8_t(s.trgLevel);
    r[kRBias] = std::uint8_t(s.bias);
    std::uint8_t flags = (s.rising ? kFRising : 0) | (s.hold ? kFHold : 0);
    for (int i = 0; i < 3; ++i)
        if (s.channels[std::size_t(i)]) flags |= std::uint8_t(kFChannel0 << i);
    r[kRFlags] = flags;
    r[kRRefChn] = std::uint8_t(s.refChn);
    for (int i = 0; i < 3; ++i) {
        Put<std::int16_t>(r + kROffsets + 2 * i, std::int16_t(s.offset[std::size_t(i)]));
        Put<std::uint64_t>(r + kRProbes + 8 * i, std::bit_cast<std::uint64_t>(s.probe[std::size_t(i)]));
    }
    Put<std::int16_t>(r + kRGndOffset, std::int16_t(s.gndOffset));
    std::memcpy(r + kRFrame, f.bytes.data(), wire::kFrameLen);
    Put<std::uint32_t>(r + kRCrc, Crc(r, kRCrc));
}

// Whether the bytes are a frame as the device sends them: the marker, the
// zeros of the trailer (the ground's high byte among them), a channel 0..2
// and a window start the device can have.
bool IsFrame(const std::uint8_t* b) {
    if (b[wire::kFrameMarker] != wire::kEndOfFrame || b[wire::kFrameChannel] > 2) return false;
    for (int i = wire::kFrameZerosFrom; i < wire::kFrameMarker; ++i)
        if (b[i] != 0) return false;
    return b[wire::kFrameTopLow] + 256 * b[wire::kFrameTopHigh] <= 4096;
}

// One record, or what is wrong with it.
QString TakeRecord(const std::uint8_t* r, RecordedFrame* f) {
    if (Get<std::uint32_t>(r + kRCrc) != Crc(r, kRCrc)) return QStringLiteral("its checksum does not match (damaged)");
    if (r[kRPad1] != 0 || r[kRPad3] != 0 || (r[kRFlags] & ~kFKnown) != 0)
        return QStringLiteral("unused bytes are not zero");
    FrameSettings& s = f->settings;
    f->arrivalUs = Get<std::int64_t>(r + kRArrival);
    s.sweep = r[kRSweep];
    s.ensmall = r[kREnsmall];
    s.position = Get<std::uint16_t>(r + kRPosition);
    s.divWidth = Get<std::uint16_t>(r + kRDivWidth);
    s.trgChn = r[kRTrgChn];
    s.trgLevel = r[kRLevel];
    s.bias = r[kRBias];
    s.rising = (r[kRFlags] & kFRising) != 0;
    s.hold = (r[kRFlags] & kFHold) != 0;
    for (int i = 0; i < 3; ++i) s.channels[std::size_t(i)] = (r[kRFlags] & (kFChannel0 << i)) != 0;
    s.refChn = r[kRRefChn];
    s.gndOffset = Get<std::int16_t>(r + kRGndOffset);
    for (int i = 0; i < 3; ++i) {
        s.offset[std::size_t(i)] = Get<std::int16_t>(r + kROffsets + 2 * i);
        s.probe[std::size_t(i)] = std::bit_cast<double>(Get<std::uint64_t>(r + kRProbes + 8 * i));
    }
    if (!SettingsInRange(s)) return QStringLiteral("its settings are out of range");
    if (!IsFrame(r + kRFrame)) return QStringLiteral("its bytes are not a frame");
    std::memcpy(f->bytes.data(), r + kRFrame, wire::kFrameLen);
    return {};
}

bool Fail(QString* error, const QString& name, const QString& what) {
    if (error) *error = name + QStringLiteral(": ") + what;
    return false;
}

}  // namespace

std::vector<RecordedFrame> StoredFrames(const CaptureStore& store, int first, int last) {
    std::vector<RecordedFrame> out;
    first = std::max(first, 0);
    last = std::min(last, store.Size() - 1);
    if (first > last) return out;
    out.reserve(std::size_t(last - first + 1));
    for (int i = first; i <= last; ++i) {
        const StoredFrame& f = store.At(i);
        out.push_back({f.bytes, f.settings, f.arrivalUs});
    }
    return out;
}

QByteArray RecordingBytes(const Recording& rec) {
    const int n = int(std::min<std::size_t>(rec.frames.size(), std::size_t(kMaxFrames)));
    QByteArray out(kHeaderLen + qsizetype(n) * kRecordLen, '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(out.data());
    std::memcpy(p, kMagic, sizeof kMagic);
    Put<std::uint16_t>(p + kHVersion, kVersion);
    Put<std::uint16_t>(p + kHHeaderLen, kHeaderLen);
    Put<std::uint16_t>(p + kHRecordLen, kRecordLen);
    Put<std::uint32_t>(p + kHCount, std::uint32_t(n));
    Put<std::int64_t>(p + kHSaved, rec.savedUs);
    Put<std::uint32_t>(p + kHCrc, Crc(p, kHCrc));
    for (int i = 0; i < n; ++i) PutRecord(p + kHeaderLen + qsizetype(i) * kRecordLen, rec.frames[std::size_t(i)]);
    return out;
}

std::optional<Recording> ParseRecording(QByteArrayView data, const QString& name, QString* error) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    const qsizetype len = data.size();
    if (len == 0) return Fail(error, name, QStringLiteral("the file is empty")), std::nullopt;
    if (len < qsizetype(sizeof kMagic) || std::memcmp(p, kMagic, sizeof kMagic) != 0)
        return Fail(error, name, QStringLiteral("not a KALDERIX recording")), std::nullopt;
    if (len < kHeaderLen)
        return Fail(error, name, QStringLiteral("cut short inside its header (%1 bytes)").arg(len)), std::nullopt;
    // The version first: a newer file may lay out everything after it
    // differently.
    const int version = Get<std::uint16_t>(p + kHVersion);
    if (version > kVersion)
        return Fail(error, name,
                    QStringLiteral("made by a newer version of Nyr (recording format %1; this Nyr reads format %2)")
                        .arg(version)
                        .arg(kVersion)),
               std::nullopt;
    if (Get<std::uint32_t>(p + kHCrc) != Crc(p, kHCrc) || version < 1 ||
        Get<std::uint16_t>(p + kHHeaderLen) != kHeaderLen || Get<std::uint16_t>(p + kHRecordLen) != kRecordLen ||
        Get<std::uint16_t>(p + kHReserved) != 0)
        return Fail(error, name, QStringLiteral("its header is damaged")), std::nullopt;
    const std::uint32_t count = Get<std::uint32_t>(p + kHCount);
    if (count == 0) return Fail(error, name, QStringLiteral("it holds no frames")), std::nullopt;
    if (count > std::uint32_t(kMaxFrames))
        return Fail(error, name,
                    QStringLiteral("it claims %1 frames; a recording holds at most %2").arg(count).arg(kMaxFrames)),
               std::nullopt;
    const qsizetype body = len - kHeaderLen;
    const qsizetype whole = body / kRecordLen;
    if (whole < qsizetype(count))
        return Fail(error, name, QStringLiteral("cut short: %1 of its %2 frames are there").arg(whole).arg(count)),
               std::nullopt;
    if (body != qsizetype(count) * kRecordLen)
        return Fail(error, name,
                    QStringLiteral("%1 bytes follow its last frame").arg(body - qsizetype(count) * kRecordLen)),
               std::nullopt;

    // Only now, with the size agreeing, is anything allocated for the frames.
    Recording rec;
    rec.savedUs = Get<std::int64_t>(p + kHSaved);
    rec.frames.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const QString why = TakeRecord(p + kHeaderLen + qsizetype(i) * kRecordLen, &rec.frames[i]);
        if (!why.isEmpty())
            return Fail(error, name, QStringLiteral("frame %1 of %2: %3").arg(i + 1).arg(count).arg(why)), std::nullopt;
    }
    return rec;
}

bool WriteRecording(const QString& path, const Recording& rec, QString* error) {
    if (rec.frames.empty()) return Fail(error, path, QStringLiteral("no frames to save"));
    QString why;
    if (!SaveWhole(path, RecordingBytes(rec), &why)) return Fail(error, path, why);
    return true;
}

std::optional<Recording> ReadRecording(const QString& path, QString* error) {
    const QFileInfo info(path);
    if (!info.exists()) return Fail(error, path, QStringLiteral("no such file")), std::nullopt;
    if (!info.isFile()) return Fail(error, path, QStringLiteral("not a regular file")), std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return Fail(error, path, file.errorString()), std::nullopt;
    const qint64 size = file.size();
    if (size > kMaxFileLen)
        return Fail(error, path,
                    QStringLiteral("%1 bytes, larger than a recording can be (%2 frames: %3 bytes)")
                        .arg(size)
                        .arg(kMaxFrames)
                        .arg(kMaxFileLen)),
               std::nullopt;
    // At most one byte more than the size said: a file that grows while it
    // is read shows as one with bytes after its last frame.
    const QByteArray data = file.read(size + 1);
    if (file.error() != QFileDevice::NoError) return Fail(error, path, file.errorString()), std::nullopt;
    return ParseRecording(data, path, error);
}
