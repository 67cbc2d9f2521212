// Recordings: the store's frames in a file of our own, to be opened again
// later as a history without a device. docs/recording-format.md describes
// the layout; in short: a header (magic, version, frame count, save time,
// checksum), then per frame one record of a fixed length with its arrival
// time, the settings it was made under, the 267 bytes as they came and a
// checksum.
//
// The reader trusts nothing: a file that is empty, cut short, too long,
// damaged or hostile (counts and lengths that do not fit its size, settings
// out of range, a frame whose bytes are not a frame) is refused whole, with
// a message that names the file and says what is wrong, and nothing half
// read is returned. It reads no more than the largest recording can be and
// allocates nothing before the file's size agrees with its frame count.
#pragma once

#include "CaptureStore.h"
#include "wire.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace recording {

inline constexpr char kMagic[8] = {'K', 'X', 'R', 'E', 'C', '\r', '\n', '\x1a'};
inline constexpr int kVersion = 1;
inline constexpr int kHeaderLen = 32;
inline constexpr int kRecordLen = 324;
// A recording holds at most what the largest store holds.
inline constexpr int kMaxFrames = 10000;
inline constexpr qint64 kMaxFileLen = qint64(kHeaderLen) + qint64(kMaxFrames) * kRecordLen;

}  // namespace recording

struct RecordedFrame {
    std::array<std::uint8_t, wire::kFrameLen> bytes{};
    FrameSettings settings;
    std::int64_t arrivalUs = 0;  // microseconds since 1970-01-01 UTC
};

struct Recording {
    std::int64_t savedUs = 0;  // when the file was written
    std::vector<RecordedFrame> frames;
};

// Frames first to last (inclusive indices into the store, oldest first).
std::vector<RecordedFrame> StoredFrames(const CaptureStore& store, int first, int last);

// The file's bytes. Frames beyond kMaxFrames are not written (the store
// never holds more).
QByteArray RecordingBytes(const Recording& rec);
// Reads a file's bytes; `name` is what messages call it. On failure returns
// nothing and says why in *error ("NAME: ...").
std::optional<Recording> ParseRecording(QByteArrayView data, const QString& name, QString* error);

// Writes through a temporary file beside path that replaces it only once
// complete; on failure says why in *error and leaves path as it was.
bool WriteRecording(const QString& path, const Recording& rec, QString* error);
// Opens and parses a file, refusing anything that is not a regular file or
// is larger than a recording can be before reading it.
std::optional<Recording> ReadRecording(const QString& path, QString* error);
