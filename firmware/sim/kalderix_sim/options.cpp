#include "kalderix_sim/options.h"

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
    const bool periodic = s.wave != Wave::Dc;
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

std::string Usage() {
    return "usage: kalderix-sim [options]\n"
           "The KALDERIX oscilloscope firmware on a simulated board, speaking on a\n"
           "pseudo-terminal. The first line of output is the terminal's path.\n"
           "\n"
           "  --ch1 SIGNAL, --ch2 SIGNAL, --ch3 SIGNAL\n"
           "                     signal on a channel input, SIGNAL = WAVE:FREQUENCY_HZ:AMPLITUDE_V,\n"
           "                     WAVE one of sine, square, triangle, dc, noise; the amplitude is\n"
           "                     the peak around the input bias (dc: the level above it)\n"
           "                     defaults: sine:1000:1, square:2500:0.5, triangle:400:0.8\n"
           "  --link PATH        also make PATH a symbolic link to the terminal (removed on exit)\n"
           "  --image HEX        run the flashed image (Intel HEX, e.g. build/firmware/main.hex) on the\n"
           "                     simulated M4K core instead of the firmware compiled for the PC; a\n"
           "                     fault the image does not handle ends the run with status 3\n"
           "  --fast             run flat out instead of at wall-clock speed\n"
           "  --seconds N        end after N simulated seconds\n"
           "  --line-noise RATE  disturb each byte sent to the viewer with probability RATE (0..1)\n"
           "  --noise-kind KIND  corrupt, drop, insert or mixed (default mixed)\n"
           "  --noise-seed N     seed of the line noise (default 1); a seed repeats its noise\n"
           "  --help             this text\n";
}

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
        std::optional<std::string> inlineValue;
        if (name.rfind("--", 0) == 0) {
            const auto eq = name.find('=');
            if (eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
        } else {
            return fail("unexpected argument '" + name + "'");
        }

        const bool takesValue = name == "--ch1" || name == "--ch2" || name == "--ch3" || name == "--link" ||
                                name == "--image" || name == "--seconds" || name == "--line-noise" ||
                                name == "--noise-kind" || name == "--noise-seed";
        const bool isFlag = name == "--fast" || name == "--help";
        if (!takesValue && !isFlag) return fail("unknown option '" + name + "'");
        if (isFlag && inlineValue) return fail("option " + name + " takes no value");

        std::string value;
        if (takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else {
                if (i + 1 >= args.size()) return fail("option " + name + " needs a value");
                value = args[++i];
            }
        }

        if (name == "--help") {
            o.help = true;
        } else if (name == "--fast") {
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
        } else if (name == "--noise-seed") {
            std::uint64_t v = 0;
            if (!ParseUnsigned(value, v))
                return fail("--noise-seed '" + value + "': expected a whole number from 0 to 18446744073709551615");
            o.noiseSeed = v;
        }
    }
    r.ok = true;
    return r;
}

}  // namespace kxprog
