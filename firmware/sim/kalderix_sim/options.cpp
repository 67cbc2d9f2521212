#include "kalderix_sim/options.h"

#include "devtools/logic_trace.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace kxprog {

namespace {

// A decimal number: an optional sign, digits with at most one point (at
// least one digit), and an optional exponent of decimal digits. strtod alone
// would also take hexadecimal ("0x10"), "inf" and "nan".
bool IsDecimal(const std::string& t) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        return i - from;
    };
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < t.size() && t[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == t.size();
}

bool ParseNumber(const std::string& text, double& out) {
    if (!IsDecimal(text)) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool ParseUnsigned(const std::string& text, std::uint64_t& out) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size() || errno == ERANGE) return false;
    out = v;
    return true;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::optional<Wave> WaveFromName(const std::string& name) {
    const std::string n = Lower(name);
    if (n == "sine") return Wave::Sine;
    if (n == "square") return Wave::Square;
    if (n == "triangle") return Wave::Triangle;
    if (n == "dc") return Wave::Dc;
    if (n == "noise") return Wave::Noise;
    return std::nullopt;
}

std::optional<NoiseKind> NoiseKindFromName(const std::string& name) {
    const std::string n = Lower(name);
    if (n == "corrupt") return NoiseKind::Corrupt;
    if (n == "drop") return NoiseKind::Drop;
    if (n == "insert") return NoiseKind::Insert;
    if (n == "mixed") return NoiseKind::Mixed;
    return std::nullopt;
}

std::string Fmt(double v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

}  // namespace

const char* WaveName(Wave w) {
    switch (w) {
        case Wave::Sine: return "sine";
        case Wave::Square: return "square";
        case Wave::Triangle: return "triangle";
        case Wave::Dc: return "dc";
        case Wave::Noise: return "noise";
        case Wave::Sawtooth: return "sawtooth";
    }
    return "?";
}

const char* NoiseKindName(NoiseKind k) {
    switch (k) {
        case NoiseKind::Corrupt: return "corrupt";
        case NoiseKind::Drop: return "drop";
        case NoiseKind::Insert: return "insert";
        case NoiseKind::Mixed: return "mixed";
    }
    return "?";
}

std::string Describe(const SignalOption& s) {
    if (s.wave == Wave::Dc) return std::string("dc ") + Fmt(s.amplitudeV) + " V";
    return std::string(WaveName(s.wave)) + " " + Fmt(s.frequencyHz) + " Hz " + Fmt(s.amplitudeV) + " V";
}

std::optional<SignalOption> ParseSignal(const std::string& text, std::string& why) {
    const auto c1 = text.find(':');
    const auto c2 = c1 == std::string::npos ? std::string::npos : text.find(':', c1 + 1);
    if (c1 == std::string::npos || c2 == std::string::npos || text.find(':', c2 + 1) != std::string::npos) {
        why = "expected WAVE:FREQUENCY_HZ:AMPLITUDE_V";
        return std::nullopt;
    }
    const std::string waveText = text.substr(0, c1);
    const std::string freqText = text.substr(c1 + 1, c2 - c1 - 1);
    const std::string ampText = text.substr(c2 + 1);

    const auto wave = WaveFromName(waveText);
    if (!wave) {
        why = "unknown wave '" + waveText + "' (sine, square, triangle, dc or noise)";
        return std::nullopt;
    }
    SignalOption s;
    s.wave = *wave;
    if (!ParseNumber(freqText, s.frequencyHz)) {
        why = "frequency '" + freqText + "' is not a number";
        return std::nullopt;
    }
    if (!ParseNumber(ampText, s.amplitudeV)) {
        why = "amplitude '" + ampText + "' is not a number";
        return std::nullopt;
    }
    // A dc level has no frequency; anything from 0 up is taken and ignored.
    // Noise has one: how often it draws a new level, so 0 would be no noise.
    const bool periodic = s.wave != Wave::Dc;
    if (s.wave == Wave::Noise && s.frequencyHz == 0.0) {
        why =
            "noise draws a new level FREQUENCY_HZ times a second: give a rate above 0, such as noise:100000:" + ampText;
        return std::nullopt;
    }
    if (s.frequencyHz < 0.0 || (periodic && s.frequencyHz == 0.0) || s.frequencyHz > kMaxFrequencyHz) {
        why = "frequency " + freqText + " Hz is outside " + (periodic ? "(0, " : "[0, ") + Fmt(kMaxFrequencyHz) + "]";
        return std::nullopt;
    }
    const double minAmp = s.wave == Wave::Dc ? -kMaxAmplitudeV : 0.0;
    if (s.amplitudeV < minAmp || s.amplitudeV > kMaxAmplitudeV) {
        why = "amplitude " + ampText + " V is outside [" + Fmt(minAmp) + ", " + Fmt(kMaxAmplitudeV) + "]";
        return std::nullopt;
    }
    return s;
}

namespace {

// The trace's signal names, wrapped under the option that takes them.
std::string SignalLines() {
    std::string names = "(";
    names += kxdev::SignalNames();
    names += ")";
    std::string out, line;
    std::size_t from = 0;
    while (from < names.size()) {
        std::size_t to = names.find(' ', from);
        if (to == std::string::npos) to = names.size();
        const std::string word = names.substr(from, to - from);
        if (!line.empty() && line.size() + 1 + word.size() > 72) {
            out += "                     " + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        from = to + 1;
    }
    if (!line.empty()) out += "                     " + line + "\n";
    return out;
}

}  // namespace

std::string Usage() {
    return "usage: kalderix-sim [options]\n"
           "The KALDERIX oscilloscope firmware on a simulated board, speaking the serial\n"
           "protocol on a pseudo-terminal. The first line of output is the terminal's path,\n"
           "printed once the firmware listens: a command sent at once is taken.\n"
           "\n"
           "  --ch1 SIGNAL, --ch2 SIGNAL, --ch3 SIGNAL\n"
           "                     the signal on a channel input, SIGNAL = WAVE:FREQUENCY_HZ:AMPLITUDE_V;\n"
           "                     defaults sine:1000:1, square:2500:0.5, triangle:400:0.8\n"
           "  --link PATH        also make PATH a symbolic link to the terminal (removed on exit)\n"
           "  --image HEX        run the flashed image (Intel HEX, e.g. build/firmware/main.hex) on the\n"
           "                     simulated M4K core instead of the firmware compiled for the PC; a\n"
           "                     fault the image does not handle ends the run with status 3\n"
           "  --fast             run flat out instead of at wall-clock speed\n"
           "  --seconds N        end after N simulated seconds\n"
           "  --line-noise RATE  disturb each byte sent to the viewer with probability RATE (0..1)\n"
           "  --noise-kind KIND  corrupt, drop, insert or mixed (default mixed)\n"
           "  --noise-seed N     seed of the line noise (default 1); a seed repeats its noise\n"
           "  --gdb PORT         with --image: serve the GDB remote protocol on 127.0.0.1:PORT (0: a\n"
           "                     free port, said on standard error) for gdb-multiarch\n"
           "  --gdb-wait         the core waits for the debugger before its first instruction\n"
           "  --vcd FILE         write a logic trace of the board (Value Change Dump) to FILE\n"
           "  --vcd-signals LIST the trace's signals, comma-separated: names, 'default' or 'all'\n" +
           SignalLines() +
           "  -h, --help         this text\n"
           "  -v, --version      the program's version\n"
           "\n"
           "Signals: every wave sits on the input bias (where 0 V shows on the screen), and\n"
           "the input clips it to the 0..3.3 V supply. FREQUENCY_HZ goes up to 1000000,\n"
           "AMPLITUDE_V from 0 to 3.3 volts.\n"
           "  sine:F:A           a sine of F Hz, A volts peak either side of the bias\n"
           "  square:F:A         a square of F Hz: +A volts for half a period, then -A\n"
           "  triangle:F:A       a triangle of F Hz between -A and +A volts\n"
           "  noise:F:A          a random level drawn anew F times a second (F above 0) and\n"
           "                     held in between, spread evenly from -A to +A volts; each\n"
           "                     channel has its own, the same in every run\n"
           "  dc:F:A             a steady level A volts above the bias (-3.3 to 3.3, negative:\n"
           "                     below it); F is not used, give 0\n"
           "\n"
           "Exit status: 0 at the end of --seconds, 128 + the signal that ended the run,\n"
           "1 when it cannot run, 2 for a mistake on the command line, 3 for a fault of the\n"
           "image.\n";
}

std::string Version() { return std::string("kalderix-sim ") + KX_VERSION + "\n"; }

ParseResult ParseArgs(const std::vector<std::string>& args) {
    ParseResult r;
    Options& o = r.options;
    auto fail = [&r](const std::string& msg) {
        r.ok = false;
        r.error = msg;
        return r;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        if (name.empty()) return fail("an empty argument");
        if (name == "-h") name = "--help";
        if (name == "-v") name = "--version";
        std::optional<std::string> inlineValue;
        if (name.rfind("--", 0) == 0) {
            const auto eq = name.find('=');
            if (eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
        } else if (name.size() > 1 && name[0] == '-') {
            return fail("unknown option '" + name + "'");
        } else {
            return fail("unexpected argument '" + name + "'");
        }

        const bool takesValue = name == "--ch1" || name == "--ch2" || name == "--ch3" || name == "--link" ||
                                name == "--image" || name == "--seconds" || name == "--line-noise" ||
                                name == "--noise-kind" || name == "--noise-seed" || name == "--gdb" ||
                                name == "--vcd" || name == "--vcd-signals";
        const bool isFlag = name == "--fast" || name == "--help" || name == "--version" || name == "--gdb-wait";
        if (!takesValue && !isFlag) return fail("unknown option '" + name + "'");
        if (isFlag && inlineValue) return fail("option " + name + " takes no value");
        if (name == "--help" || name == "--version") {
            (name == "--help" ? o.help : o.version) = true;
            break;
        }

        std::string value;
        if (takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else {
                // The next word is the value unless it is an option itself:
                // "--ch1 --seconds 2" lacks CH1's signal. A value that starts
                // with two dashes can still be given as --opt=VALUE.
                if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0)
                    return fail("option " + name + " needs a value");
                value = args[++i];
            }
        }

        if (name == "--fast") {
            o.fast = true;
        } else if (name == "--ch1" || name == "--ch2" || name == "--ch3") {
            std::string why;
            const auto s = ParseSignal(value, why);
            if (!s) return fail(name + " '" + value + "': " + why);
            o.channel[name[4] - '1'] = *s;
        } else if (name == "--link") {
            if (value.empty()) return fail("option --link needs a path");
            o.link = value;
        } else if (name == "--image") {
            if (value.empty()) return fail("option --image needs the path of an Intel HEX file");
            o.image = value;
        } else if (name == "--seconds") {
            double v = 0;
            if (!ParseNumber(value, v) || v <= 0.0 || v > kMaxSeconds)
                return fail("--seconds '" + value + "': expected a number of seconds above 0 and at most " +
                            Fmt(kMaxSeconds));
            o.seconds = v;
        } else if (name == "--line-noise") {
            double v = 0;
            if (!ParseNumber(value, v) || v < 0.0 || v > 1.0)
                return fail("--line-noise '" + value + "': expected a probability from 0 to 1");
            o.lineNoiseRate = v;
        } else if (name == "--noise-kind") {
            const auto k = NoiseKindFromName(value);
            if (!k) return fail("--noise-kind '" + value + "': expected corrupt, drop, insert or mixed");
            o.noiseKind = *k;
        } else if (name == "--gdb") {
            std::uint64_t v = 0;
            if (!ParseUnsigned(value, v) || v > 65535)
                return fail("--gdb '" + value + "': expected a port from 0 to 65535 (0: a free one)");
            o.gdbPort = static_cast<std::uint16_t>(v);
        } else if (name == "--gdb-wait") {
            o.gdbWait = true;
        } else if (name == "--vcd") {
            if (value.empty()) return fail("option --vcd needs the path of the file to write");
            o.vcd = value;
        } else if (name == "--vcd-signals") {
            std::string why;
            if (!kxdev::ParseSignalList(value, why)) return fail("--vcd-signals '" + value + "': " + why);
            o.vcdSignals = value;
        } else if (name == "--noise-seed") {
            std::uint64_t v = 0;
            if (!ParseUnsigned(value, v))
                return fail("--noise-seed '" + value + "': expected a whole number from 0 to 18446744073709551615");
            o.noiseSeed = v;
        }
    }
    // What needs another option, once all are read.
    if (o.help) {
        r.ok = true;
        return r;
    }
    if (o.gdbPort && o.image.empty())
        return fail(
            "--gdb needs --image: the firmware compiled for the PC runs as this computer's own code, with no M4K "
            "instructions, registers or addresses to debug (run gdb on kalderix-sim itself for that)");
    if (o.gdbWait && !o.gdbPort) return fail("--gdb-wait needs --gdb");
    if (!o.vcdSignals.empty() && o.vcd.empty()) return fail("--vcd-signals needs --vcd");
    r.ok = true;
    return r;
}

}  // namespace kxprog
