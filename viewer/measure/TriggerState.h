// Whether the trigger channel's last frame was triggered.
//
// The frame carries no flag: after its time-out the device sends on with the
// trace wherever it was ("Auto"). A triggered frame shows the trace crossing
// the trigger level, in the chosen direction, between the trigger sample and
// the marker six device samples later. That place may lie off the window
// ("—"), and a held capture is not a fresh trigger at all ("Hold").
#pragma once

#include "PanelState.h"

#include <QString>

#include <cstdint>
#include <span>

enum class TrigState { Triggered, Auto, OffScreen, Hold };

// The trigger threshold in sample steps for a frame whose ground is g: the
// device sets it level - 128 steps from the ground it last measured.
int TriggerThreshold(int level, int ground);

// The state of a trigger channel frame's 256 samples (anything else: "—")
// under the panel's trigger level, edge, Hold, position and magnification.
TrigState ClassifyTrigger(std::span<const std::uint8_t> samples, int ground, const PanelState& view);

// "Trig'd", "Auto", "—", "Hold".
QString TrigStateText(TrigState s);
