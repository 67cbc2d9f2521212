#include "Readout.h"

#include "Calibration.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

QString ChannelName(int chn) { return QStringLiteral("CH%1").arg(chn + 1); }

bool HasFrame(const ModDef& m, int chn) {
    const ChnData& c = m.Chn[std::size_t(chn)];
    return c.Valid && FrameSamples(c.Buf).size() == 256;
}

double ProbeOf(const PanelState& s, int chn) {
    const double p = s.probe[std::size_t(chn)];
    return ValidProbe(p) ? p : 1.0;
}

QString Volts(double v) { return FormatReading(v, QStringLiteral("V")); }

}  // namespace

QStringList ChannelReadout::Heads() {
    return QStringList{QString()} << MeasurementNames() << QStringLiteral("V/div") << QString();
}

Readout MakeReadout(const ModDef& m, const PanelState& s) {
    Readout r;
    r.timePerDiv = TimePerDivision(s.divWidth, s.sweep, s.ensmall);
    const double rowPeriod = RowPeriod(s.sweep, s.ensmall);
    for (int chn = 0; chn < 3; ++chn) {
        if (!s.channels[std::size_t(chn)]) continue;
        ChannelReadout c;
        c.chn = chn;
        c.color = m.Chn[std::size_t(chn)].Color;
        const double probe = ProbeOf(s, chn);
        c.voltsPerDiv = VoltsPerDivision(probe);
        if (HasFrame(m, chn))
            c.m = Measure(FrameSamples(m.Chn[std::size_t(chn)].Buf), GroundOf(m, chn), probe, rowPeriod);
        c.cells << ChannelName(chn) << MeasurementCells(c.m) << FormatReading(c.voltsPerDiv, QStringLiteral("V"))
                << (!c.m.valid    ? QStringLiteral("no frame")
                    : c.m.clipped ? QStringLiteral("clipped")
                                  : QString());
        r.channels.push_back(std::move(c));
    }

    const int trg = std::clamp(s.trgChn, 0, 2);
    // Without a frame of the trigger channel there is nothing to judge; Hold
    // still says that the picture is held.
    const auto samples = HasFrame(m, trg) ? FrameSamples(m.Chn[std::size_t(trg)].Buf) : std::span<const std::uint8_t>{};
    r.trigger.state = ClassifyTrigger(samples, GroundOf(m, trg), s);
    r.trigger.levelVolts = double(s.trgLevel - 128) * VoltsPerStep(ProbeOf(s, trg));
    r.trigger.text = TrigStateText(r.trigger.state) + QStringLiteral("  ") + ChannelName(trg) +
                     (s.rising ? QStringLiteral(" rising") : QStringLiteral(" falling")) + QStringLiteral("  level ") +
                     Volts(r.trigger.levelVolts);
    return r;
}

QString ChannelLine(const Readout& readout, const ChannelReadout& row) {
    return ChannelName(row.chn) + QStringLiteral("  ") + MeasurementText(row.m) + QStringLiteral("  |  ") +
           FormatReading(row.voltsPerDiv, QStringLiteral("V/div")) + QStringLiteral("  ") +
           FormatReading(readout.timePerDiv, QStringLiteral("s/div"));
}

CursorReadout MakeCursorReadout(const ModDef& m, const PanelState& s, const CursorSet& c) {
    CursorReadout r;
    const double marker = MarkerUnit(s.position, s.ensmall);
    const double rowPeriod = RowPeriod(s.sweep, s.ensmall);
    for (int i = 0; i < 2; ++i) r.t[std::size_t(i)] = (c.t[std::size_t(i)] - marker) * rowPeriod;
    r.dt = r.t[1] - r.t[0];
    if (std::isfinite(r.dt) && r.dt != 0.0) r.inverseDt = 1.0 / std::fabs(r.dt);
    const int ref = std::clamp(int(m.RefChn), 0, 2);
    if (HasFrame(m, ref)) {
        const double step = VoltsPerStep(ProbeOf(s, ref));
        const double g = GroundOf(m, ref);
        r.v = std::array<double, 2>{(c.v[0] - g) * step, (c.v[1] - g) * step};
        r.dv = (*r.v)[1] - (*r.v)[0];
    }
    QStringList parts;
    parts << QStringLiteral("Cursors ") + ChannelName(ref);
    parts << QStringLiteral("t1 ") + FormatReading(r.t[0], QStringLiteral("s"));
    parts << QStringLiteral("t2 ") + FormatReading(r.t[1], QStringLiteral("s"));
    parts << QStringLiteral("\u0394t ") + FormatReading(r.dt, QStringLiteral("s"));
    parts << QStringLiteral("1/\u0394t ") +
                 (r.inverseDt ? FormatReading(*r.inverseDt, QStringLiteral("Hz")) : NotDefinedText());
    parts << QStringLiteral("V1 ") + (r.v ? Volts((*r.v)[0]) : NotDefinedText());
    parts << QStringLiteral("V2 ") + (r.v ? Volts((*r.v)[1]) : NotDefinedText());
    parts << QStringLiteral("\u0394V ") + (r.dv ? Volts(*r.dv) : NotDefinedText());
    r.text = parts.join(QStringLiteral("  "));
    return r;
}
