// Autoset: from frames of the trigger channel, a Range and Magnify that show
// two to five periods of the signal there, the trigger level at the middle of
// its swing and the edge rising. Bias and channels are not touched.
//
// Every step is one a user could make on the panel: the unit says what the
// Range list, the Magnify list, the position bar, the trigger bar and the
// Polarity box are to be set to, the window sets them through its controls
// (in the order of ApplyOrder below, so their handlers send the commands)
// and hands back the trigger channel's frames.
//
// A frame carries its window start but not its Range or Magnify: each step
// moves the position bar last, to a value no frame before it can show, so a
// frame that shows it was built with every setting of the step. With "X  1"
// the bar has only 0, which a step before has never shown.
//
// The search looks at the signal from fast to slow: a frame at 0.8 us per
// shown sample first (0.2 ms), then 25.6 us (6.6 ms), then 204.8 us (52 ms).
// Each step is slower only by as much as keeps a signal that the last one
// saw less than two periods of below half its sample rate, so a fast signal
// never passes for a slow one folded down. The first frame with whole,
// regular periods gives the frequency; the choice is then set and checked on
// a frame of its own (unless that frame was already taken at the choice). Nothing periodic (a DC level, noise, a signal too fast
// or too slow for any setting), no frame in time, or Hold on: everything the
// search moved goes back to where it was.
#pragma once

#include "PanelState.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <span>

// The panel's controls that an autoset may move, as their values.
struct AutosetPanel {
    int range = 1;       // Range list index, 0 ("0.25ms/DIV") .. 5 ("10ms/DIV")
    int magnify = 1;     // Magnify list index, 0 ("X  8") .. 3 ("X  1")
    int position = 768;  // position bar
    int level = 128;     // trigger bar, 0..255
    bool rising = true;  // Polarity box ticked: the input rising through the level
    bool operator==(const AutosetPanel&) const = default;
};

// The controls of a panel's snapshot as an autoset sees them.
AutosetPanel AutosetPanelOf(const PanelState& p);

// The shown sample's period in seconds for a Range and Magnify index.
double ShownSamplePeriod(int range, int magnify);
// The position that centres the window for a Magnify index: (2048 - W) / 2.
int CentredPosition(int magnify);

// What a frame of 256 samples shows of a periodic signal.
struct PeriodFinding {
    enum class Kind {
        Flat,       // less swing than kAutosetMinSwing steps: a DC level
        Few,        // swings, but less than one whole period each way
        Irregular,  // crossings whose intervals disagree: noise, not a period
        Periodic,
    };
    Kind kind = Kind::Flat;
    double period = 0.0;  // in shown samples, when periodic
    int periods = 0;      // whole periods between the first and last crossing
    int lo = 0, hi = 0;   // the frame's lowest and highest sample
};
// Swing below which a trace counts as a level, in sample steps.
inline constexpr int kAutosetMinSwing = 6;
PeriodFinding FindPeriod(std::span<const std::uint8_t> samples);

class Autoset {
public:
    enum class Outcome { Running, Chosen, NotFound };

    // Starts from the panel as it is. With Hold on, or the trigger channel
    // switched off (no frames of it come), it ends at once, having moved
    // nothing.
    Autoset(const AutosetPanel& start, int triggerChannel, bool triggerChannelOn, bool hold);
    // The same from the panel's snapshot: its trigger channel, whether that
    // one is on, and Hold.
    explicit Autoset(const PanelState& panel);

    Outcome Result() const { return outcome_; }
    bool Running() const { return outcome_ == Outcome::Running; }
    // The panel as it is to be now: while running, the step's settings;
    // once ended, the choice or (nothing found) the start again.
    const AutosetPanel& Wanted() const { return wanted_; }
    // A frame of the trigger channel (256 samples, its ground and window
    // start). Frames that do not show the step's window start were built
    // before it and are passed over (false); a frame taken moves the search
    // on (true).
    bool Take(std::span<const std::uint8_t> samples, int ground, int windowStart);
    // No frame in time: back to the start, with `why` as the message.
    void GiveUp(const QString& why);

    // What the status line says: what was chosen, or why nothing changed.
    const QString& Message() const { return message_; }
    // The frequency the choice was made for.
    std::optional<double> Frequency() const { return frequency_; }
    // Frames taken, the check of the choice included.
    int Steps() const { return steps_; }
    // Whether the frame that checked the choice was triggered.
    bool Triggered() const { return triggered_; }

    // The window sets the controls in this order: Range, trigger bar,
    // Polarity, Magnify (its handler centres the position), position bar.
    // The position goes last: it marks the frames of the step.
private:
    void Probe(int index);
    void Choose(double frequency, const PeriodFinding& seen, int ground);
    void Fail(const QString& why);
    // Ends with `chosen`; `triggered` as a check frame showed it (none when
    // the choice was the search's own frame).
    void Finish(const AutosetPanel& chosen, double frequency, std::optional<bool> triggered);
    void Step(AutosetPanel next);

    AutosetPanel start_, wanted_;
    int channel_ = 0;
    Outcome outcome_ = Outcome::Running;
    QString message_;
    std::optional<double> frequency_;
    int probe_ = -1;         // index of the search step, -1 when checking a choice
    bool checking_ = false;  // the frame asked for checks the choice
    bool rechosen_ = false;  // a choice may be made again once, from its check
    bool triggered_ = false;
    int lastShown_ = 0;       // the window start frames showed before this step
    bool seenSwing_ = false;  // a search step saw the signal move
    int seenLevel_ = 128;     // the middle of what it saw, as a trigger level
    int steps_ = 0;
};
