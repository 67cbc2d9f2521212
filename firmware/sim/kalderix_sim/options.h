// Command line of kalderix-sim: the signal on each channel input, the
// pseudo-terminal link, pacing, run length and the line noise that the
// robustness tests put on the device-to-viewer line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/signal.h"

namespace kxprog {

// The board's signal kinds; the command line offers all but the sawtooth.
using Wave = kxsim::Wave;

// A channel's signal as the command line gives it,
// WAVE:FREQUENCY_HZ:AMPLITUDE_V. The amplitude is the peak around the input
// bias; for dc it is the level above the bias (negative: below it).
struct SignalOption {
    Wave wave = Wave::Sine;
    double frequencyHz = 0.0;
    double amplitudeV = 0.0;
};

enum class NoiseKind { Corrupt, Drop, Insert, Mixed };

struct Options {
    // CH1, CH2, CH3.
    SignalOption channel[3] = {
        {Wave::Sine, 1000.0, 1.0},
        {Wave::Square, 2500.0, 0.5},
        {Wave::Triangle, 400.0, 0.8},
    };
    std::string link;               // --link PATH; empty: no link
    std::string image;              // --image HEX; empty: the firmware compiled for the PC
    bool fast = false;              // --fast: no pacing to the wall clock
    std::optional<double> seconds;  // --seconds N: end after N simulated seconds
    double lineNoiseRate = 0.0;     // --line-noise RATE, 0..1
    NoiseKind noiseKind = NoiseKind::Mixed;
    std::uint64_t noiseSeed = 1;
    // --gdb PORT: a GDB server on 127.0.0.1:PORT (0: a free port, said on
    // standard error); the image only.
    std::optional<std::uint16_t> gdbPort;
    bool gdbWait = false;    // --gdb-wait: the core waits for the debugger
    std::string vcd;         // --vcd FILE: the logic trace; empty: none
    std::string vcdSignals;  // --vcd-signals LIST, as given (checked by the parser)
    bool help = false;       // --help: print Usage() and end
    bool version = false;    // --version: print Version() and end
};

// Limits a signal must keep. Above kMaxFrequencyHz the sampled trace is
// meaningless (the fastest sample rate is 1.25 MHz) and the simulated
// comparator would spend its time on edges nobody can see.
inline constexpr double kMaxFrequencyHz = 1.0e6;
inline constexpr double kMaxAmplitudeV = 3.3;
inline constexpr double kMaxSeconds = 1.0e6;

struct ParseResult {
    bool ok = false;
    Options options;
    std::string error;  // one line, for stderr, when !ok
};

// Parses the arguments after the program name, left to right. Both
// "--opt VALUE" and "--opt=VALUE" are accepted; a later option overrides an
// earlier one. The first of --help, --version or a mistake decides: what
// follows it is not looked at.
ParseResult ParseArgs(const std::vector<std::string>& args);

// Parses one signal setting (WAVE:FREQUENCY_HZ:AMPLITUDE_V); on failure returns nullopt and says why in `why`.
std::optional<SignalOption> ParseSignal(const std::string& text, std::string& why);

const char* WaveName(Wave w);
const char* NoiseKindName(NoiseKind k);
std::string Describe(const SignalOption& s);

// The text that --help prints.
std::string Usage();
// The line that --version prints.
std::string Version();

}  // namespace kxprog
