#include "TriggerState.h"

#include "Calibration.h"

#include <cmath>

int TriggerThreshold(int level, int ground) { return level - 128 + ground; }

TrigState ClassifyTrigger(std::span<const std::uint8_t> samples, int ground, const PanelState& view) {
    if (view.hold) return TrigState::Hold;
    if (samples.size() != 256 || view.ensmall <= 0) return TrigState::OffScreen;
    // Display units of the trigger sample and of the marker; the samples
    // around them, one either side, bracket the edge that the comparator saw.
    const double trig = double(kTriggerOrigin - view.position) / view.ensmall;
    const double mark = MarkerUnit(view.position, view.ensmall);
    const int from = int(std::floor(trig)) - 1;
    const int to = int(std::ceil(mark)) + 1;
    if (from < 0 || to > 255) return TrigState::OffScreen;
    const int thr = TriggerThreshold(view.trgLevel, ground);
    for (int i = from; i < to; ++i) {
        const int a = samples[std::size_t(i)], b = samples[std::size_t(i + 1)];
        if (view.rising ? (a < thr && b >= thr) : (a > thr && b <= thr)) return TrigState::Triggered;
    }
    return TrigState::Auto;
}

QString TrigStateText(TrigState s) {
    switch (s) {
        case TrigState::Triggered: return QStringLiteral("Trig'd");
        case TrigState::Auto: return QStringLiteral("Auto");
        case TrigState::Hold: return QStringLiteral("Hold");
        case TrigState::OffScreen: break;
    }
    return NotDefinedText();
}
