// The legend a saved picture carries under it, as a bench scope's screenshot
// does: per shown channel its colour, volts per division and probe; the true
// time per division; the trigger's source, edge, level and state; the
// strip's readings as the strip shows them; the date and the port. Laid out
// here as lines of text with their colours, without any widget; the window
// paints them under the picture.
#pragma once

#include "ModDef.h"
#include "PanelState.h"
#include "Readout.h"

#include <QDateTime>
#include <QString>
#include <QtGui/qrgb.h>

#include <optional>
#include <vector>

struct LegendLine {
    QString text;
    QRgb color = 0xffffffffu;
    bool swatch = false;  // a square of the colour before the text (a channel's own line)
};

// Items within a line are two spaces apart; a name and its value are held
// together by no-break spaces, so a line wrapped to the picture's width
// breaks between items only.
std::vector<LegendLine> LegendLines(const ModDef& m, const PanelState& s, const std::optional<CursorReadout>& cursors,
                                    const QDateTime& saved, const QString& port);
