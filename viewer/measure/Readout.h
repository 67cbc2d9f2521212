// What the measurements strip shows: one row per checked channel with its
// readings and scales, the trigger state with the level in volts, and the
// cursors' readings. Worked out from the stored frames and the panel's
// snapshot alone, so it can be checked without any widget.
#pragma once

#include "CursorGeometry.h"
#include "Measurements.h"
#include "ModDef.h"
#include "PanelState.h"
#include "TriggerState.h"

#include <QString>
#include <QtGui/qrgb.h>

#include <array>
#include <optional>
#include <vector>

struct ChannelReadout {
    int chn = 0;
    QRgb color = 0;
    Measurement m;
    double voltsPerDiv = 0.0;
    // The row as the strip's table shows it, under Heads(): the channel, the
    // readings, the volts per division, and "clipped" or "no frame" (or
    // nothing).
    QStringList cells;
    static QStringList Heads();
};

struct TriggerReadout {
    TrigState state = TrigState::OffScreen;
    double levelVolts = 0.0;
    QString text;
};

struct CursorReadout {
    std::array<double, 2> t{};               // seconds from the trigger marker
    std::optional<std::array<double, 2>> v;  // volts; none without a reference frame
    double dt = 0.0;                         // t2 - t1
    std::optional<double> inverseDt;         // 1 / |dt|; none when the cursors meet
    std::optional<double> dv;                // v2 - v1
    QString text;
};

struct Readout {
    std::vector<ChannelReadout> channels;  // checked channels, CH1 first
    TriggerReadout trigger;
    double timePerDiv = 0.0;  // seconds per vertical grid division
};

Readout MakeReadout(const ModDef& m, const PanelState& s);
// A channel's row of `readout` as one line: "CH1  Vpp 2.01 V  ...  |  413
// mV/div  102 µs/div". Made on asking (the strip shows the row's cells), not
// with every frame.
QString ChannelLine(const Readout& readout, const ChannelReadout& row);

// The cursors' readings on the reference channel m.RefChn.
CursorReadout MakeCursorReadout(const ModDef& m, const PanelState& s, const CursorSet& c);
