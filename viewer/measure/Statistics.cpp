#include "Statistics.h"

#include "Calibration.h"

#include <QStringList>

#include <cmath>

void RunningStat::Add(double x) {
    if (!std::isfinite(x)) return;
    ++count;
    if (count == 1) {
        min = max = mean = x;
        m2 = 0.0;
        return;
    }
    min = std::min(min, x);
    max = std::max(max, x);
    const double d = x - mean;
    mean += d / double(count);
    m2 += d * (x - mean);
}

std::optional<double> RunningStat::StdDev() const {
    if (count < 2) return std::nullopt;
    return std::sqrt(std::max(0.0, m2 / double(count - 1)));
}

ReadingKey ReadingKeyOf(const FrameSettings& s, int chn) {
    ReadingKey k;
    k.sweep = s.sweep;
    k.ensmall = s.ensmall;
    k.position = s.position;
    k.probe = chn >= 0 && chn <= 2 ? s.probe[std::size_t(chn)] : 1.0;
    return k;
}

std::array<std::optional<double>, kReadingCount> Statistics::Values(const Measurement& m) {
    if (!m.valid) return {};
    return {m.vpp, m.vmax, m.vmin, m.vmean, m.vrms, m.frequency, m.period, m.duty};
}

void Statistics::Add(int chn, const FrameSettings& settings, const Measurement& m) {
    if (chn < 0 || chn > 2 || !m.valid) return;
    Channel& c = chn_[std::size_t(chn)];
    const ReadingKey key = ReadingKeyOf(settings, chn);
    if (!(key == c.key)) c = Channel{key, 0, {}};
    ++c.frames;
    const auto values = Values(m);
    for (int r = 0; r < kReadingCount; ++r)
        if (values[std::size_t(r)]) c.cells[std::size_t(r)].Add(*values[std::size_t(r)]);
}

void Statistics::SettingsNow(const FrameSettings& settings) {
    for (int chn = 0; chn < 3; ++chn) {
        Channel& c = chn_[std::size_t(chn)];
        const ReadingKey key = ReadingKeyOf(settings, chn);
        if (!(key == c.key)) c = Channel{key, 0, {}};
    }
}

void Statistics::Restart() { chn_ = {}; }

const RunningStat& Statistics::Cell(int chn, int reading) const {
    static const RunningStat kNone;
    if (chn < 0 || chn > 2 || reading < 0 || reading >= kReadingCount) return kNone;
    return chn_[std::size_t(chn)].cells[std::size_t(reading)];
}

std::int64_t Statistics::Frames(int chn) const { return chn >= 0 && chn <= 2 ? chn_[std::size_t(chn)].frames : 0; }

QString Statistics::CellText(const RunningStat& s, int reading) {
    if (s.count == 0) return QStringLiteral("n 0");
    // Vpp..Vrms in volts, f in hertz, T in seconds, duty as a percentage.
    const auto text = [reading](double v) {
        if (reading <= 4) return FormatReading(v, QStringLiteral("V"));
        if (reading == 5) return FormatReading(v, QStringLiteral("Hz"));
        if (reading == 6) return FormatReading(v, QStringLiteral("s"));
        return QString::number(v * 100.0, 'f', 1) + QStringLiteral(" %");
    };
    QStringList parts;
    parts << QStringLiteral("min ") + text(s.min) << QStringLiteral("max ") + text(s.max)
          << QStringLiteral("mean ") + text(s.mean)
          << QStringLiteral("\u03c3 ") + (s.StdDev() ? text(*s.StdDev()) : NotDefinedText())
          << QStringLiteral("n %1").arg(s.count);
    return parts.join(QStringLiteral("  "));
}
