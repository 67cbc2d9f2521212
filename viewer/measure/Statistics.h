// Statistics of the strip's readings: per channel and reading, the minimum,
// maximum, mean, standard deviation and count over the frames since the
// last change of a setting that changes that channel's readings, or since
// Clear.
//
// Kept incrementally (Welford's running mean and sum of squared
// differences), one update per new frame, never by going over the stored
// frames again. A reading that is not defined for a frame ("—", a DC level
// has no frequency) is not counted for it.
#pragma once

#include "CaptureStore.h"
#include "Measurements.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

struct RunningStat {
    std::int64_t count = 0;
    double min = 0.0, max = 0.0, mean = 0.0;
    double m2 = 0.0;  // sum of squared differences from the running mean

    void Add(double x);
    // The sample standard deviation (n - 1); none below two values.
    std::optional<double> StdDev() const;
};

// What a channel's readings depend on: the time base and window, and its
// probe factor. A change of any of these starts the channel's statistics
// again; the trigger settings, the bias (the volts are taken from the
// measured ground) and the other channels' settings do not.
struct ReadingKey {
    int sweep = -1, ensmall = 0, position = -1;
    double probe = 0.0;
    bool operator==(const ReadingKey&) const = default;
};
ReadingKey ReadingKeyOf(const FrameSettings& s, int chn);

class Statistics {
public:
    // The readings in MeasurementCells' order: Vpp, Vmax, Vmin, Vmean, Vrms,
    // f, T, duty.
    static std::array<std::optional<double>, kReadingCount> Values(const Measurement& m);

    // A new frame of channel chn (not a held resend), measured as the strip
    // measures it, under the settings it was made under.
    void Add(int chn, const FrameSettings& settings, const Measurement& m);
    // The settings now: a channel whose readings they change starts again at
    // once, before the next frame comes (a change made and undone before a
    // frame still starts it again: the frames before it are not counted).
    void SettingsNow(const FrameSettings& settings);
    // Starts every channel again (Clear).
    void Restart();

    const RunningStat& Cell(int chn, int reading) const;
    // Frames counted for the channel since it started again.
    std::int64_t Frames(int chn) const;

    // "min 1.98 V  max 2.03 V  mean 2.01 V  σ 12.4 mV  n 37", with the
    // reading's unit; "n 0" when nothing was counted.
    static QString CellText(const RunningStat& s, int reading);

private:
    struct Channel {
        ReadingKey key;
        std::int64_t frames = 0;
        std::array<RunningStat, kReadingCount> cells{};
    };
    std::array<Channel, 3> chn_{};
};
