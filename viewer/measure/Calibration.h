// Volts and seconds: what a sample and a display unit of a frame stand for.
//
// A sample is the top 8 bits of a 10-bit conversion of 0..3.3 V, so one step
// is 3.3 V / 256 at the board's input. Every frame carries the ground level
// the device measured (the input bias, where a 0 V input sits), so a sample s
// of a frame with ground g reads (s - g) steps, times the probe factor of a
// front-end divider in front of the board.
//
// Time: the device samples every 0.8 us * 2^row (row = the Range index), and
// one display unit is DspEnsmall device samples. The time labels of the
// picture count 1/1280 ms per unit instead of 0.8 us (2.4 % apart) and stay as
// they are; everything that measures uses the true period.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <span>

// One sample step at the input in volts, without probe: 3.3 / 256.
inline constexpr double kVoltsPerStep = 3.3 / 256.0;
// The horizontal grid lines stand this many sample steps apart.
inline constexpr int kStepsPerDivision = 32;
// The device's trigger marker stands this many device samples after the
// trigger sample; the picture's 0 label is there.
inline constexpr int kMarkerDelay = 6;
// The window starts DspTopIdx - kTriggerOrigin device samples after the
// trigger sample.
inline constexpr int kTriggerOrigin = 1024;

// A probe factor is a positive, finite number; these bound what the menu
// accepts, so a typing slip cannot turn every reading into zero or infinity.
inline constexpr double kProbeMin = 0.001;
inline constexpr double kProbeMax = 10000.0;
bool ValidProbe(double factor);

// Volts at the probe tip of a sample s of a frame whose ground is g.
double SampleVolts(int sample, int ground, double probe);
// Volts of one step, and of one division of the horizontal grid.
double VoltsPerStep(double probe);
double VoltsPerDivision(double probe);

// The Range index for a SweepRate of 1, 2, 4, .. 32 (-1 for anything else).
int SweepRow(int sweepRate);
// The device's sample period, in seconds, for a Range index 0..5.
double DevicePeriod(int sweepRow);
// One display unit (one row of the CSV) in seconds: DspEnsmall device samples.
double RowPeriod(int sweepRow, int ensmall);
// Time of display unit k from the trigger marker, in seconds, with the window
// start position (the position bar's value).
double RowTime(int k, int position, int sweepRow, int ensmall);
// Display unit (fractional) at which the trigger marker stands.
double MarkerUnit(int position, int ensmall);
// One division of the vertical grid, divWidth display units, in seconds.
double TimePerDivision(int divWidth, int sweepRow, int ensmall);

// The parts of a stored frame the measurements read: its 256 samples and the
// ground level of bytes 259 (low) and 260 (high). Empty samples for a buffer
// that is not a whole frame.
std::span<const std::uint8_t> FrameSamples(const QByteArray& frame);
int FrameGround(const QByteArray& frame);

// The shortest text that reads back as the same double, "." as the decimal
// point whatever the locale ("0.012890625", "3.2e-06", "-1").
QString ShortestNumber(double value);
// A reading for people: three significant digits with an SI prefix and the
// unit ("2.01 V", "-412 mV", "1.00 kHz", "998 us" with a micro sign).
QString FormatReading(double value, const QString& unit);
// What the strip shows for a value that is not defined.
QString NotDefinedText();
