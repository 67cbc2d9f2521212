#include "Autoset.h"

#include "Calibration.h"
#include "Measurements.h"
#include "TimeBase.h"
#include "TriggerState.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The search's frames, fast to slow, as (Range, Magnify) indices: 1, 32 and
// 256 device periods of 0.8 us per shown sample. From one to the next the
// shown sample rate falls by 32 and 8: a signal with fewer than two periods
// in the faster window lies below a quarter of the slower one's rate.
struct ProbeSetting {
    int range, magnify;
};
constexpr std::array<ProbeSetting, 3> kProbes = {{{0, 0}, {3, 2}, {5, 3}}};

// The periods a choice aims at: the middle of 2..5 on a log scale, so the
// next slower or faster setting (twice or half) still lies inside.
constexpr double kAimPeriods = 3.1622776601683795;  // sqrt(10)
constexpr double kMinPeriods = 2.0, kMaxPeriods = 5.0;

// Crossing intervals of one signal agree to this: a sample and a half
// (an edge that falls between samples moves its crossing by up to half a
// sample either way) or 8 % of the period.
constexpr double kIntervalSlackSamples = 1.5;
constexpr double kIntervalSlackShare = 0.08;

// A period repeats the trace to this: two steps (quantisation on both
// samples and the interpolation between them) or a tenth of the swing.
constexpr double kRepeatSlackSteps = 2.0;
constexpr double kRepeatSlackShare = 0.1;

// With "X  1" the window spans the whole ring, and its last shown samples
// (past the newest recorded one) hold the ring's oldest: a seam, which the
// check of a choice leaves out.
constexpr std::size_t kSeamSamples = 4;

// 256 shown samples of 0.8 us device periods: the window's length in device
// periods is 256 * 2^range * ensmall.
constexpr double kDevicePeriod = 0.8e-6;

int Ensmall(int magnify) { return 1 << std::clamp(magnify, 0, 3); }

// The trigger level at the middle of a frame's swing: sample s stands for
// the steps s .. s + 1, and the device sets the threshold level - 128 steps
// from the ground.
int MiddleLevel(const PeriodFinding& seen, int ground) {
    const int middle = int(std::lround((seen.lo + seen.hi + 1) / 2.0));
    return std::clamp(middle - ground + 128, 0, 255);
}

QString Channel(int c) { return QStringLiteral("CH%1").arg(c + 1); }

}  // namespace

double ShownSamplePeriod(int range, int magnify) { return RowPeriod(std::clamp(range, 0, 5), Ensmall(magnify)); }

int CentredPosition(int magnify) { return (kCaptureLen - kFrameSamples * Ensmall(magnify)) / 2; }

PeriodFinding FindPeriod(std::span<const std::uint8_t> samples) {
    PeriodFinding f;
    if (samples.empty()) return f;
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    f.lo = *lo;
    f.hi = *hi;
    if (f.hi - f.lo < kAutosetMinSwing) return f;
    const Crossings c = FindCrossings(samples);
    std::vector<double> intervals;
    for (const auto* list : {&c.rising, &c.falling})
        for (std::size_t i = 1; i < list->size(); ++i) intervals.push_back((*list)[i] - (*list)[i - 1]);
    if (intervals.empty()) {
        f.kind = PeriodFinding::Kind::Few;
        return f;
    }
    double mean = 0.0;
    for (double d : intervals) mean += d;
    mean /= double(intervals.size());
    const double slack = std::max(kIntervalSlackSamples, kIntervalSlackShare * mean);
    const bool regular =
        std::all_of(intervals.begin(), intervals.end(), [&](double d) { return std::fabs(d - mean) <= slack; });
    if (!regular) {
        f.kind = PeriodFinding::Kind::Irregular;
        return f;
    }
    // The direction whose crossings span more of the window measures the
    // period more closely.
    const auto span = [](const std::vector<double>& v) { return v.size() >= 2 ? v.back() - v.front() : 0.0; };
    const std::vector<double>& ref = span(c.rising) >= span(c.falling) ? c.rising : c.falling;
    const int periods = int(ref.size()) - 1;
    const double period = span(ref) / periods;
    // Crossings alone take a run of held random levels (noise drawn at a
    // steady rate) for a square: a period also repeats the trace. Most
    // samples must meet the trace one period later within a tenth of the
    // swing; edges that fall between samples may not, so a quarter is free.
    std::vector<double> misses;
    const int n = int(samples.size());
    for (int i = 0; double(i) + period < double(n - 1); ++i) {
        const double at = double(i) + period;
        const int j = int(at);
        const double later =
            samples[std::size_t(j)] + (at - j) * (double(samples[std::size_t(j + 1)]) - samples[std::size_t(j)]);
        misses.push_back(std::fabs(later - samples[std::size_t(i)]));
    }
    if (misses.empty()) {
        f.kind = PeriodFinding::Kind::Few;
        return f;
    }
    const auto quarter = misses.begin() + std::ptrdiff_t(misses.size() * 3 / 4);
    std::nth_element(misses.begin(), quarter, misses.end());
    if (*quarter > std::max(kRepeatSlackSteps, kRepeatSlackShare * (f.hi - f.lo))) {
        f.kind = PeriodFinding::Kind::Irregular;
        return f;
    }
    f.kind = PeriodFinding::Kind::Periodic;
    f.periods = periods;
    f.period = period;
    return f;
}

AutosetPanel AutosetPanelOf(const PanelState& p) {
    AutosetPanel a;
    a.range = std::clamp(p.sweep, 0, 5);
    a.magnify = 0;
    while (a.magnify < 3 && Ensmall(a.magnify) < p.ensmall) ++a.magnify;
    a.position = p.position;
    a.level = p.trgLevel;
    a.rising = p.rising;
    return a;
}

Autoset::Autoset(const PanelState& panel)
    : Autoset(AutosetPanelOf(panel), panel.trgChn, panel.channels[std::size_t(std::clamp(panel.trgChn, 0, 2))],
              panel.hold) {}

Autoset::Autoset(const AutosetPanel& start, int triggerChannel, bool triggerChannelOn, bool hold)
    : start_(start), wanted_(start), channel_(std::clamp(triggerChannel, 0, 2)), lastShown_(start.position) {
    if (hold) {
        Fail(QStringLiteral("Hold is on"));
        return;
    }
    if (!triggerChannelOn) {
        Fail(QStringLiteral("the trigger channel %1 is off").arg(Channel(channel_)));
        return;
    }
    Probe(0);
}

void Autoset::Step(AutosetPanel next) {
    // The window start that marks the step's frames: the centred one where
    // frames before the step cannot show it, else the nearest that they
    // cannot (with "X  1" the bar has 0 only, and no search step uses it).
    const int maxPos = kCaptureLen - kFrameSamples * Ensmall(next.magnify);
    const int centre = CentredPosition(next.magnify);
    int marker = centre;
    for (int d = 1; marker == lastShown_ && d <= maxPos; ++d) {
        if (centre + d <= maxPos)
            marker = centre + d;
        else if (centre - d >= 0)
            marker = centre - d;
    }
    next.position = marker;
    wanted_ = next;
}

void Autoset::Probe(int index) {
    probe_ = index;
    checking_ = false;
    AutosetPanel next = wanted_;
    next.range = kProbes[std::size_t(index)].range;
    next.magnify = kProbes[std::size_t(index)].magnify;
    if (seenSwing_) {
        // Every acquisition waits for the trigger channel's edge, and times
        // out (a tenth of a second and more) when the level misses the
        // signal: the middle of what the faster look saw lies inside the
        // swing, so the slower ones trigger at once.
        next.level = seenLevel_;
        next.rising = true;
    }
    Step(next);
}

void Autoset::Choose(double frequency, const PeriodFinding& seen, int ground) {
    // The setting whose window holds the number of periods nearest the aim,
    // among those that hold 2 to 5 of them; the fastest device sample rate
    // for it (the trigger then falls on a device sample finer than the
    // shown ones).
    int best = -1;
    double bestDistance = 0.0;
    for (int k = 0; k <= 8; ++k) {
        const double periods = frequency * kFrameSamples * kDevicePeriod * double(1 << k);
        if (periods < kMinPeriods || periods > kMaxPeriods) continue;
        const double distance = std::fabs(std::log(periods / kAimPeriods));
        if (best < 0 || distance < bestDistance) {
            best = k;
            bestDistance = distance;
        }
    }
    if (best < 0) {
        const double slowest = kMinPeriods / (kFrameSamples * kDevicePeriod * 256.0);
        const double fastest = kMaxPeriods / (kFrameSamples * kDevicePeriod);
        Fail(QStringLiteral("no periodic signal on %1 in range (%2, not %3..%4)")
                 .arg(Channel(channel_), FormatReading(frequency, QStringLiteral("Hz")),
                      FormatReading(slowest, QStringLiteral("Hz")), FormatReading(fastest, QStringLiteral("Hz"))));
        return;
    }
    // "X  2" at most where the Range allows: its window lies inside what
    // the ring holds; "X  1" shows the seam where the newest samples meet
    // the oldest at its right edge, and is taken only for 10ms/DIV.
    const int magnify = best <= 7 ? std::min(best, 2) : 3;
    AutosetPanel next = wanted_;
    next.range = best - magnify;
    next.magnify = magnify;
    next.level = MiddleLevel(seen, ground);
    next.rising = true;
    if (!checking_ && next.range == wanted_.range && next.magnify == wanted_.magnify) {
        // The frame just seen was taken at the choice itself: it is the
        // check. Only the trigger moves, with the window where it is.
        Finish(next, frequency, std::nullopt);
        return;
    }
    frequency_ = frequency;
    probe_ = -1;
    checking_ = true;
    Step(next);
}

void Autoset::Finish(const AutosetPanel& chosen, double frequency, std::optional<bool> triggered) {
    wanted_ = chosen;
    frequency_ = frequency;
    triggered_ = triggered.value_or(false);
    outcome_ = Outcome::Chosen;
    // Short enough for the status line beside the port and the rate.
    message_ = QStringLiteral("autoset %2 %1: %3, %4, level %5 rising%6")
                   .arg(FormatReading(frequency, QStringLiteral("Hz")), Channel(channel_),
                        QString::fromLatin1(kRangeCaptions[std::size_t(chosen.range)]),
                        QString::fromLatin1(kMagnifyEntries[std::size_t(chosen.magnify)].caption))
                   .arg(chosen.level)
                   .arg(triggered.value_or(true) ? QString() : QStringLiteral(", not triggered yet"));
}

void Autoset::Fail(const QString& why) {
    outcome_ = Outcome::NotFound;
    wanted_ = start_;
    frequency_.reset();
    message_ = QStringLiteral("autoset: %1; nothing changed").arg(why);
}

void Autoset::GiveUp(const QString& why) {
    if (Running()) Fail(why);
}

bool Autoset::Take(std::span<const std::uint8_t> samples, int ground, int windowStart) {
    if (!Running() || windowStart != wanted_.position || samples.size() != std::size_t(kFrameSamples)) return false;
    ++steps_;
    lastShown_ = windowStart;
    const PeriodFinding seen =
        FindPeriod(wanted_.magnify == 3 ? samples.first(samples.size() - kSeamSamples) : samples);
    const double shown = ShownSamplePeriod(wanted_.range, wanted_.magnify);
    if (checking_) {
        if (seen.kind == PeriodFinding::Kind::Irregular) {
            // A period seen in a short look that the closer one does not
            // repeat: held random levels, typically.
            Fail(QStringLiteral("no periodic signal on %1 (noise)").arg(Channel(channel_)));
            return true;
        }
        if (seen.kind != PeriodFinding::Kind::Periodic) {
            Fail(QStringLiteral("no periodic signal on %1 (it changed)").arg(Channel(channel_)));
            return true;
        }
        const double periods = kFrameSamples / seen.period;
        const double frequency = 1.0 / (seen.period * shown);
        if (periods < kMinPeriods || periods > kMaxPeriods) {
            // The first estimate came from a single period or a coarse
            // frame: once more from this closer look.
            if (rechosen_) {
                Fail(QStringLiteral("no periodic signal on %1 (its period changed)").arg(Channel(channel_)));
                return true;
            }
            rechosen_ = true;
            Choose(frequency, seen, ground);
            return true;
        }
        PanelState view;
        view.trgLevel = wanted_.level;
        view.rising = wanted_.rising;
        view.position = wanted_.position;
        view.ensmall = Ensmall(wanted_.magnify);
        Finish(wanted_, frequency, ClassifyTrigger(samples, ground, view) == TrigState::Triggered);
        return true;
    }
    switch (seen.kind) {
        case PeriodFinding::Kind::Periodic: Choose(1.0 / (seen.period * shown), seen, ground); break;
        case PeriodFinding::Kind::Irregular:
            Fail(QStringLiteral("no periodic signal on %1 (noise)").arg(Channel(channel_)));
            break;
        case PeriodFinding::Kind::Flat:
        case PeriodFinding::Kind::Few:
            if (seen.kind == PeriodFinding::Kind::Few) {
                seenSwing_ = true;
                seenLevel_ = MiddleLevel(seen, ground);
            }
            if (probe_ + 1 < int(kProbes.size())) {
                Probe(probe_ + 1);
            } else if (seen.kind == PeriodFinding::Kind::Flat) {
                Fail(QStringLiteral("no periodic signal on %1 (DC)").arg(Channel(channel_)));
            } else {
                const double slowest = 1.0 / (kFrameSamples * shown);
                Fail(QStringLiteral("no periodic signal on %1 (slower than %2)")
                         .arg(Channel(channel_), FormatReading(slowest, QStringLiteral("Hz"))));
            }
            break;
    }
    return true;
}
