#include "Legend.h"

#include "Calibration.h"
#include "Measurements.h"

#include <QStringList>

#include <algorithm>

namespace {

constexpr QRgb kTextColor = 0xffffffffu;     // the picture's labels
constexpr QRgb kTriggerColor = 0xffffff00u;  // its marker, as the strip's trigger line
constexpr QRgb kQuietColor = 0xffa0a0a0u;    // the strip's column heads

// One item: its spaces made no-break, so that it is never wrapped apart.
QString Item(const QString& text) {
    QString t = text;
    t.replace(QLatin1Char(' '), QChar(0x00a0));
    return t;
}

QString Join(const QStringList& items) {
    QStringList kept;
    for (const QString& i : items)
        if (!i.isEmpty()) kept << Item(i);
    return kept.join(QStringLiteral("  "));
}

QString Channel(int chn) { return QStringLiteral("CH%1").arg(chn + 1); }

}  // namespace

std::vector<LegendLine> LegendLines(const ModDef& m, const PanelState& s, const std::optional<CursorReadout>& cursors,
                                    const QDateTime& saved, const QString& port) {
    const Readout r = MakeReadout(m, s);
    std::vector<LegendLine> out;
    for (const ChannelReadout& c : r.channels)
        out.push_back({Join({Channel(c.chn), FormatReading(c.voltsPerDiv, QStringLiteral("V/div")),
                             QStringLiteral("probe x") + ShortestNumber(s.probe[std::size_t(c.chn)])}),
                       c.color | 0xff000000u, true});
    out.push_back({Join({QStringLiteral("Time ") + FormatReading(r.timePerDiv, QStringLiteral("s/div")),
                         s.rangeCaption.isEmpty() ? QString() : QStringLiteral("Range ") + s.rangeCaption,
                         s.magnifyCaption.isEmpty() ? QString() : QStringLiteral("Magnify ") + s.magnifyCaption}),
                   kTextColor, false});
    const int trg = std::clamp(s.trgChn, 0, 2);
    out.push_back({Join({QStringLiteral("Trigger ") + Channel(trg) +
                             (s.rising ? QStringLiteral(" rising") : QStringLiteral(" falling")),
                         QStringLiteral("level ") + FormatReading(r.trigger.levelVolts, QStringLiteral("V")),
                         TrigStateText(r.trigger.state)}),
                   kTriggerColor, false});
    // The readings, as the strip shows them: each channel's row, then the
    // cursors' line.
    const QStringList names = MeasurementNames();
    for (const ChannelReadout& c : r.channels) {
        QStringList items{Channel(c.chn)};
        if (!c.m.valid) {
            items << QStringLiteral("no frame");
        } else {
            const QStringList cells = MeasurementCells(c.m);
            for (int i = 0; i < kReadingCount; ++i) items << names[i] + QLatin1Char(' ') + cells[i];
            if (c.m.clipped) items << QStringLiteral("clipped");
        }
        out.push_back({Join(items), c.color | 0xff000000u, false});
    }
    if (cursors) out.push_back({Join(cursors->text.split(QStringLiteral("  "))), kTextColor, false});
    out.push_back({Join({QStringLiteral("Saved ") + saved.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                         QStringLiteral("port ") + port}),
                   kQuietColor, false});
    return out;
}
