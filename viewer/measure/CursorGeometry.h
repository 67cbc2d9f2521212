// Where the overlays' lines stand on the picture, and the cursors the user
// places: the trigger level on the trigger channel's trace, two time cursors
// and two voltage cursors, in the picture's user units. Worked out from the
// stored frames and the panel's snapshot, without any widget; the picture
// paints the lines (PictureOverlay) and the strip reads the cursors
// (MakeCursorReadout).
#pragma once

#include "ModDef.h"
#include "PanelState.h"

#include <array>
#include <optional>

// The ground of channel chn's stored frame, or the last one measured when it
// has none yet: where the lines and readings of that channel start from.
int GroundOf(const ModDef& m, int chn);

// Two time cursors (x in display units, 0..255) and two voltage cursors (in
// sample steps of the reference channel's trace, so they stay on the level
// they mark when the trace's offset moves).
struct CursorSet {
    std::array<double, 2> t{{64.0, 192.0}};
    std::array<double, 2> v{{96.0, 160.0}};
};

// A cursor line: the first or second time cursor, or the first or second
// voltage cursor.
enum class CursorLine { T1, T2, V1, V2 };

// Where the lines of the overlays stand, in the picture's user units at its
// rest scale (x 0..255, y 0..257 from the top edge).
// The trigger level on the trigger channel's trace: its threshold in sample
// steps, placed with that channel's offset. Nothing when no ground is known
// yet (no frame of that channel and none at all).
std::optional<double> TriggerLevelY(const ModDef& m, const PanelState& s);
// The trigger level bar's value (0..255) whose line stands nearest to y: what
// dragging the line to y sets.
int TriggerLevelAt(const ModDef& m, const PanelState& s, double y);
// A voltage cursor's y for a level of the reference channel, and back.
double CursorY(const ModDef& m, double level);
double CursorLevel(const ModDef& m, double y);

// The cursor line nearest to a point of the picture (user units): time
// cursors by their x distance, voltage cursors by their y distance.
CursorLine NearestCursor(const ModDef& m, const CursorSet& c, double x, double y);
// Moves one cursor line to a point of the picture, held inside the picture.
void MoveCursor(const ModDef& m, CursorSet& c, CursorLine which, double x, double y);
