// The run of kalderix-sim: pseudo-terminal, simulated board with the
// firmware, pacing to the wall clock, until --seconds or a signal ends it.
#pragma once

#include <chrono>
#include <cstdint>

#include "board/signal.h"
#include "chip/sim_types.h"
#include "kalderix_sim/options.h"

namespace kxprog {

// The board's signal source for a channel's signal setting.
kxsim::Signal SignalOf(const SignalOption& signal, int channel);

// Paces simulated time to the wall clock: the simulation may run up to
// Target(). When it falls behind by more than kMaxLag (a slow machine, a
// paused process), the lag is forgiven instead of caught up in one burst,
// so frames never come faster than the line would carry them.
class Pacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr kxsim::Tick kMaxLag = kxsim::kTicksPerSecond / 5;

    Pacer(kxsim::Tick simStart, Clock::time_point wallStart) : simBase_(simStart), wallBase_(wallStart) {}

    // The simulated tick that corresponds to `wall`; `simNow` is where the
    // simulation stands.
    kxsim::Tick Target(kxsim::Tick simNow, Clock::time_point wall);
    // The wall time at which the simulation reaches `tick`.
    Clock::time_point WallAt(kxsim::Tick tick) const;
    std::uint64_t Rebases() const { return rebases_; }

private:
    kxsim::Tick simBase_;
    Clock::time_point wallBase_;
    std::uint64_t rebases_ = 0;
};

// Slices of a flat-out run (--fast). Between slices the terminal is looked
// at, and every slice hands the clock to the firmware thread and back, which
// on a loaded machine costs more than the simulation of a short slice. So
// each slice is sized to take about kWall of wall-clock time, from what the
// last one took: the terminal is still looked at about as often as when
// paced, and an idle device (every channel off, which simulates slowly) is
// not left with a long slice before a command can reach it.
class FastSlicer {
public:
    static constexpr kxsim::Tick kMin = kxsim::Milliseconds(1);
    static constexpr kxsim::Tick kMax = kxsim::Milliseconds(200);
    static constexpr std::chrono::microseconds kWall{3000};

    kxsim::Tick Next() const { return slice_; }
    // A slice of `ticks` took `wall`.
    void Ran(kxsim::Tick ticks, std::chrono::nanoseconds wall);

private:
    kxsim::Tick slice_ = kMin;
};

// Returns the process exit status: 0 at the end of --seconds, 128 + the
// signal that ended the run, 1 on a failure.
int RunProgram(const Options& options);

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file opened later takes one of their numbers.
void MakeStandardDescriptorsValid();

}  // namespace kxprog
