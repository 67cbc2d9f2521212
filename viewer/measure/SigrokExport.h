// Export to a sigrok session file (.sr, the srzip format that PulseView and
// sigrok-cli open): a zip archive with "version" (2), "metadata" (an ini
// file: the sample rate, the analog channels' names, a description) and one
// file of float32 little-endian volts per channel ("analog-1-N-1").
//
// sigrok keeps the sample rate in whole hertz: the file has the nearest one,
// and the description gives the exact period and rate (25.6 us, 39062.5 Hz).
// Our channels come from successive acquisitions, not from one: the
// description says so. All frames must share the sample rate and the window
// (Range, Magnify, position), or the export is refused; every channel gets
// as many frames as the one with fewest has (sigrok's channels have one
// length), its newest ones, and what was left out is said.
#pragma once

#include "RecordingFile.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

struct SigrokSummary {
    std::vector<int> channels;  // 0..2, ascending
    int framesPerChannel = 0;
    int framesLeftOut = 0;         // frames beyond the fewest a channel has
    std::uint64_t samplerate = 0;  // whole hertz, as written
    double exactRate = 0.0;        // hertz
    QString description;
};

// The archive's bytes for frames in order of arrival; nothing, with the
// reason in *error, when they cannot go into one session.
std::optional<QByteArray> SigrokSessionBytes(const std::vector<RecordedFrame>& frames, QString* error,
                                             SigrokSummary* summary = nullptr);
// Written as SaveWhole writes (a temporary file renamed into place).
bool WriteSigrokSession(const QString& path, const std::vector<RecordedFrame>& frames, QString* error,
                        SigrokSummary* summary = nullptr);
