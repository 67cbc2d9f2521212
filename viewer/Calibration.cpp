#include "Calibration.h"

#include "wire.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace {

// 0.8 us as the fraction 4 / 5e6, so that every period below comes out of one
// correctly rounded division and prints as its short decimal (3.2e-06, not
// 3.2000000000000005e-06).
constexpr double kPeriodNumerator = 4.0;
constexpr double kPeriodDenominator = 5e6;

double DeviceSamplesSeconds(double deviceSamples, int sweepRow) {
    if (sweepRow < 0 || sweepRow > 5) return std::nan("");
    return deviceSamples * double(1 << sweepRow) * kPeriodNumerator / kPeriodDenominator;
}

}  // namespace

bool ValidProbe(double factor) { return std::isfinite(factor) && factor >= kProbeMin && factor <= kProbeMax; }

// 3.3 / 256 = 33 / 2560: the step count times 33 is exact, so a whole probe
// factor leaves one rounding and the volts print as their short decimals.
double SampleVolts(int sample, int ground, double probe) { return double(sample - ground) * 33.0 * probe / 2560.0; }

double VoltsPerStep(double probe) { return 33.0 * probe / 2560.0; }

double VoltsPerDivision(double probe) { return double(kStepsPerDivision) * 33.0 * probe / 2560.0; }

int SweepRow(int sweepRate) {
    for (int row = 0; row <= 5; ++row)
        if (sweepRate == (1 << row)) return row;
    return -1;
}

double DevicePeriod(int sweepRow) { return DeviceSamplesSeconds(1.0, sweepRow); }

double RowPeriod(int sweepRow, int ensmall) { return DeviceSamplesSeconds(double(ensmall), sweepRow); }

double RowTime(int k, int position, int sweepRow, int ensmall) {
    // Device samples from the marker: the window starts position - 1024 after
    // the trigger sample, and the marker stands six samples after that one.
    const long long fromMarker = (long long)k * ensmall + position - kTriggerOrigin - kMarkerDelay;
    return DeviceSamplesSeconds(double(fromMarker), sweepRow);
}

double MarkerUnit(int position, int ensmall) {
    if (ensmall <= 0) return std::nan("");
    return double(kTriggerOrigin + kMarkerDelay - position) / double(ensmall);
}

double TimePerDivision(int divWidth, int sweepRow, int ensmall) {
    return DeviceSamplesSeconds(double(divWidth) * double(ensmall), sweepRow);
}

std::span<const std::uint8_t> FrameSamples(const QByteArray& frame) {
    if (frame.size() < wire::kFrameLen) return {};
    return {reinterpret_cast<const std::uint8_t*>(frame.constData()), wire::kFrameSamples};
}

int FrameGround(const QByteArray& frame) {
    if (frame.size() < wire::kFrameLen) return 0;
    return int(std::uint8_t(frame[wire::kFrameGround])) + 256 * int(std::uint8_t(frame[wire::kFrameGroundHigh]));
}

QString ShortestNumber(double value) {
    if (value == 0.0) value = 0.0;  // no "-0"
    std::array<char, 64> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return QString::fromLatin1(buf.data(), int(r.ptr - buf.data()));
}

QString NotDefinedText() { return QStringLiteral("\u2014"); }

QString FormatReading(double value, const QString& unit) {
    if (!std::isfinite(value)) return NotDefinedText();
    struct Prefix {
        int exponent;
        const char16_t* text;
    };
    static constexpr std::array<Prefix, 8> kPrefixes = {{
        {-12, u"p"},
        {-9, u"n"},
        {-6, u"\u00b5"},
        {-3, u"m"},
        {0, u""},
        {3, u"k"},
        {6, u"M"},
        {9, u"G"},
    }};
    const double mag = std::fabs(value);
    int exp3 = 0;
    if (mag > 0.0) exp3 = int(std::floor(std::log10(mag) / 3.0)) * 3;
    exp3 = std::clamp(exp3, -12, 9);
    // Scaled by a whole power of ten, never by an inexact 0.001: 0.4125 V is
    // 412.5 mV and rounds to 413, not 412.
    const auto scaled = [](double v, int e) { return e < 0 ? v * std::pow(10.0, -e) : v / std::pow(10.0, e); };
    double m = scaled(value, exp3);
    // Three significant digits; rounding may carry into the next prefix
    // (999.6 mV reads 1.00 V).
    auto decimals = [](double x) {
        const double a = std::fabs(x);
        if (a >= 100.0) return 0;
        if (a >= 10.0) return 1;
        return 2;
    };
    double rounded = std::round(m * std::pow(10.0, decimals(m))) / std::pow(10.0, decimals(m));
    if (std::fabs(rounded) >= 1000.0 && exp3 < 9) {
        exp3 += 3;
        m = scaled(value, exp3);
        rounded = m;
    }
    const Prefix* p = &kPrefixes[4];
    for (const Prefix& q : kPrefixes)
        if (q.exponent == exp3) p = &q;
    const int d = decimals(rounded);
    return QString::number(rounded, 'f', d) + QLatin1Char(' ') + QString::fromUtf16(p->text) + unit;
}
