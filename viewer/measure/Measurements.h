// Readings of one channel's frame: levels, mean and RMS, frequency, period
// and duty cycle, in calibrated volts and true seconds.
//
// Periods are found from crossings of the middle between the frame's minimum
// and maximum, with a hysteresis band around it, so that noise and the last
// bit of quantisation near the middle do not count as edges. Frequency,
// period, duty, mean and RMS are taken over whole periods only: from the
// first to the last crossing of the same direction. A trace without any
// crossing (a DC level) has its mean and RMS over the whole window; one that
// swings but holds no whole period has none.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Half the width of the band around the middle, in sample steps: a rising
// edge counts once the trace has gone from below middle - kHysteresis to
// above middle + kHysteresis.
inline constexpr double kHysteresis = 2.0;

struct Crossings {
    // Times of the middle crossings, in display units (fractional sample
    // indices), in order; directions alternate.
    std::vector<double> rising;
    std::vector<double> falling;
    // The first and last samples outside the band: between them every
    // crossing of a clean wave is seen; one before the first or after the
    // last may not be (the trace has not left the band on the far side).
    int seenFrom = 0, seenTo = -1;
};

// The middle crossings of a trace, with hysteresis. Empty lists when the
// trace never leaves the band on both sides.
Crossings FindCrossings(std::span<const std::uint8_t> samples);

struct Measurement {
    bool valid = false;    // false when there is no frame to measure
    bool clipped = false;  // a sample sits at 0 or 255: the input left the range
    double vpp = 0.0, vmax = 0.0, vmin = 0.0;
    std::optional<double> vmean, vrms;              // volts (RMS with DC)
    std::optional<double> frequency, period, duty;  // hertz, seconds, 0..1
    int wholePeriods = 0;
    // Without a whole period on screen, what the crossings that are there
    // tell: the period is longer than this (seconds), the frequency lower
    // than its inverse. None when there is a period, or no crossing at all.
    std::optional<double> periodAbove;
};

// Measures 256 samples (anything else gives an invalid result) of a frame
// with ground level `ground`, a probe factor and the true time of one display
// unit in seconds.
Measurement Measure(std::span<const std::uint8_t> samples, int ground, double probe, double rowPeriod);

// One line of readings: "Vpp 2.01 V  Vmax 1.01 V  ...  duty 50.0 %", with "—"
// for what is not defined, a bound where only that is known ("T > 659 µs",
// "f < 1.52 kHz") and "clipped" when the input left the range.
QString MeasurementText(const Measurement& m);

// The readings one by one, as MeasurementText names them: Vpp, Vmax, Vmin,
// Vmean, Vrms, f, T, duty ("—" for each when there is no frame).
inline constexpr int kReadingCount = 8;
QStringList MeasurementNames();
QStringList MeasurementCells(const Measurement& m);
