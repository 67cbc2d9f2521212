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
    bool carried = false;
    if (std::fabs(rounded) >= 1000.0 && exp3 < 9) {
        carried = true;
        exp3 += 3;
        m = scaled(value, exp3);
        rounded = m;
    }
    const Prefix* p = &kPrefixes[4];
    for (const Prefix& q : kPrefixes)
        if (q.exponent == exp3) p = &q;
    const int d = decimals(rounded);
    const QStringView prefix(p->text);
    // The readings of every frame go through here: the usual value, a whole
    // number of hundredths, tenths or units, is written out from that
    // number, in one string; a carried value (not yet rounded), zero (whose
    // sign the library writes its own way) and anything far off go to the
    // library. Both write the same digits: the rounded value lies within a
    // rounding error of a number with d decimals, so the library's exact
    // decimal of it, to d places, is that number.
    const double places = d == 0 ? 1.0 : d == 1 ? 10.0 : 100.0;
    const double whole = rounded * places;
    const double k = std::round(whole);
    if (!carried && k != 0.0 && std::fabs(k) < 1.0e6 && std::fabs(whole - k) < 1.0e-6) {
        std::array<char16_t, 16> digits{};
        int n = 0;
        auto a = static_cast<unsigned long long>(std::fabs(k));
        for (; a != 0 || n <= d; a /= 10) digits[std::size_t(n++)] = char16_t(u'0' + a % 10);
        QString out;
        out.reserve(n + 3 + prefix.size() + unit.size());
        if (k < 0) out.append(u'-');
        for (int i = n - 1; i >= 0; --i) {
            out.append(QChar(digits[std::size_t(i)]));
            if (i == d && d > 0) out.append(u'.');
        }
        out.append(u' ');
        out.append(prefix);
        out.append(unit);
        return out;
    }
    return QString::number(rounded, 'f', d) + QLatin1Char(' ') + prefix.toString() + unit;
}
