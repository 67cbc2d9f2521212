#include "Measurements.h"

#include "Calibration.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

enum class Side { Unknown, Low, High };

// Where a straight segment from a to b (samples i and i + 1) passes level.
double Interpolate(int i, double a, double b, double level) { return double(i) + (level - a) / (b - a); }

}  // namespace

Crossings FindCrossings(std::span<const std::uint8_t> samples) {
    Crossings c;
    if (samples.size() < 2) return c;
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    const double mid = (double(*lo) + double(*hi)) / 2.0;
    const double below = mid - kHysteresis;
    const double above = mid + kHysteresis;

    // A crossing is taken at the last pass through the middle before the
    // trace leaves the band on the far side, and only once it has been on the
    // near side: a start inside the band is no edge.
    Side side = Side::Unknown;
    double lastUp = -1.0, lastDown = -1.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double s = samples[i];
        if (i > 0) {
            const double p = samples[i - 1];
            if (p < mid && s >= mid) lastUp = Interpolate(int(i - 1), p, s, mid);
            if (p > mid && s <= mid) lastDown = Interpolate(int(i - 1), p, s, mid);
        }
        if (s >= above || s <= below) {
            if (c.seenTo < 0) c.seenFrom = int(i);
            c.seenTo = int(i);
        }
        if (s >= above) {
            if (side == Side::Low) c.rising.push_back(lastUp);
            side = Side::High;
        } else if (s <= below) {
            if (side == Side::High) c.falling.push_back(lastDown);
            side = Side::Low;
        }
    }
    return c;
}

Measurement Measure(std::span<const std::uint8_t> samples, int ground, double probe, double rowPeriod) {
    Measurement m;
    if (samples.size() != 256) return m;
    m.valid = true;
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    m.vmax = SampleVolts(*hi, ground, probe);
    m.vmin = SampleVolts(*lo, ground, probe);
    m.vpp = m.vmax - m.vmin;
    m.clipped = *lo == 0 || *hi == 255;

    const Crossings c = FindCrossings(samples);
    // The direction whose crossings span more of the window measures the
    // period more closely; each pair of neighbours is one whole period.
    const auto span = [](const std::vector<double>& v) { return v.size() >= 2 ? v.back() - v.front() : 0.0; };
    const bool useRising = span(c.rising) >= span(c.falling);
    const std::vector<double>& ref = useRising ? c.rising : c.falling;
    const std::vector<double>& other = useRising ? c.falling : c.rising;

    int first = 0, end = 0;  // samples first..end-1 are averaged
    if (ref.size() >= 2 && span(ref) > 0.0) {
        const double start = ref.front(), stop = ref.back();
        m.wholePeriods = int(ref.size()) - 1;
        const double periodUnits = (stop - start) / m.wholePeriods;
        m.period = periodUnits * rowPeriod;
        m.frequency = 1.0 / *m.period;
        // Time spent on the reference edge's side: high after a rising edge,
        // low after a falling one, up to the opposite edge inside the period.
        double onSide = 0.0;
        for (std::size_t j = 0; j + 1 < ref.size(); ++j) {
            const auto opp = std::upper_bound(other.begin(), other.end(), ref[j]);
            if (opp != other.end() && *opp <= ref[j + 1]) onSide += *opp - ref[j];
        }
        const double fraction = onSide / (stop - start);
        m.duty = useRising ? fraction : 1.0 - fraction;
        first = int(std::ceil(start));
        end = int(std::ceil(stop));
    } else if (c.rising.empty() && c.falling.empty()) {
        first = 0;
        end = int(samples.size());
    } else {
        // At most one crossing of each direction is seen: the same crossing a
        // period earlier lies before the stretch in which crossings are seen
        // and a period later after it, so the period is longer than the
        // crossing's distance to either end of that stretch, less the
        // sample that each crossing's place may be off by (a step between
        // two samples is taken half-way).
        double above = 0.0;
        for (const std::vector<double>* v : {&c.rising, &c.falling})
            for (double x : *v) above = std::max({above, x - double(c.seenFrom) - 1.0, double(c.seenTo) - x - 1.0});
        if (above > 0.0) m.periodAbove = above * rowPeriod;
    }
    if (end > first) {
        // Summed in whole steps, exactly: a wave symmetric about the ground
        // has a mean of 0 V, not a rounding residue of some picovolts.
        long long sum = 0, sumSq = 0;
        for (int i = first; i < end; ++i) {
            const long long d = int(samples[std::size_t(i)]) - ground;
            sum += d;
            sumSq += d * d;
        }
        const double n = double(end - first);
        m.vmean = double(sum) / n * VoltsPerStep(probe);
        m.vrms = std::sqrt(double(sumSq) / n) * VoltsPerStep(probe);
    }
    return m;
}

QStringList MeasurementNames() {
    return {QStringLiteral("Vpp"),  QStringLiteral("Vmax"), QStringLiteral("Vmin"), QStringLiteral("Vmean"),
            QStringLiteral("Vrms"), QStringLiteral("f"),    QStringLiteral("T"),    QStringLiteral("duty")};
}

QStringList MeasurementCells(const Measurement& m) {
    if (!m.valid) {
        QStringList none;
        for (int i = 0; i < kReadingCount; ++i) none << NotDefinedText();
        return none;
    }
    const auto volts = [](const std::optional<double>& v) {
        return v ? FormatReading(*v, QStringLiteral("V")) : NotDefinedText();
    };
    QStringList cells;
    cells << FormatReading(m.vpp, QStringLiteral("V"));
    cells << FormatReading(m.vmax, QStringLiteral("V"));
    cells << FormatReading(m.vmin, QStringLiteral("V"));
    cells << volts(m.vmean);
    cells << volts(m.vrms);
    if (m.frequency) {
        cells << FormatReading(*m.frequency, QStringLiteral("Hz"));
        cells << FormatReading(*m.period, QStringLiteral("s"));
    } else if (m.periodAbove && std::isfinite(*m.periodAbove)) {
        cells << QStringLiteral("< ") + FormatReading(1.0 / *m.periodAbove, QStringLiteral("Hz"));
        cells << QStringLiteral("> ") + FormatReading(*m.periodAbove, QStringLiteral("s"));
    } else {
        cells << NotDefinedText() << NotDefinedText();
    }
    cells << (m.duty ? QString::number(*m.duty * 100.0, 'f', 1) + QStringLiteral(" %") : NotDefinedText());
    return cells;
}

QString MeasurementText(const Measurement& m) {
    if (!m.valid) return QStringLiteral("no frame");
    const QStringList names = MeasurementNames();
    const QStringList cells = MeasurementCells(m);
    QStringList parts;
    for (int i = 0; i < kReadingCount; ++i) parts << names[i] + QLatin1Char(' ') + cells[i];
    if (m.clipped) parts << QStringLiteral("clipped");
    return parts.join(QStringLiteral("  "));
}
