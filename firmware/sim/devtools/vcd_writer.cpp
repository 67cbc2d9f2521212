#include "devtools/vcd_writer.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace kxdev {
namespace {

// Nanoseconds per tick of the 40 MHz clock.
constexpr kxsim::Tick kNsPerTick = 1'000'000'000 / kxsim::kTicksPerSecond;
static_assert(kNsPerTick * kxsim::kTicksPerSecond == 1'000'000'000);

// Identifier codes: printable characters '!'..'~', shortest first.
std::string Code(int n) {
    std::string s;
    do {
        s.push_back(static_cast<char>('!' + n % 94));
        n /= 94;
    } while (n-- > 0);
    return s;
}

}  // namespace

VcdWriter::VcdWriter(const std::string& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) throw std::runtime_error("--vcd " + path + ": " + std::strerror(errno));
    buffer_.resize(1 << 20);
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
}

VcdWriter::~VcdWriter() { Close(last_); }

int VcdWriter::AddWire(const std::string& name, bool initial) {
    signals_.push_back({name, Code(static_cast<int>(signals_.size())), false, initial ? "1" : "0"});
    return static_cast<int>(signals_.size()) - 1;
}

int VcdWriter::AddReal(const std::string& name, double initial) {
    signals_.push_back({name, Code(static_cast<int>(signals_.size())), true, RealText(initial)});
    return static_cast<int>(signals_.size()) - 1;
}

std::string VcdWriter::RealText(double v) {
    // Millivolts are finer than the converter's step (3.2 mV).
    char b[32];
    std::snprintf(b, sizeof b, "%.4f", std::isfinite(v) ? v : 0.0);
    return b;
}

void VcdWriter::Put(const char* s, std::size_t n) {
    if (!file_) return;
    if (std::fwrite(s, 1, n, file_) != n) failed_ = true;
    bytes_ += n;
}

void VcdWriter::Begin(const std::string& comment) {
    char date[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (gmtime_r(&now, &tm)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", &tm);
    Put(std::string("$date ") + date + " $end\n");
    Put("$version kalderix-sim $end\n");
    if (!comment.empty()) Put("$comment " + comment + " $end\n");
    Put("$timescale 1 ns $end\n$scope module kalderix $end\n");
    for (const Signal& s : signals_)
        Put(std::string("$var ") + (s.real ? "real 64 " : "wire 1 ") + s.code + " " + s.name + " $end\n");
    Put("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (const Signal& s : signals_) Put((s.real ? "r" + s.value + " " : s.value) + s.code + "\n");
    Put("$end\n");
    begun_ = true;
    stamped_ = true;
    last_ = 0;
}

void VcdWriter::At(kxsim::Tick t) {
    if (t < last_)
        throw std::logic_error(std::string("VCD change at ") + std::to_string(t) + " after " + std::to_string(last_));
    if (t == last_ && stamped_) return;
    last_ = t;
    stamped_ = true;
    char b[32];
    const int n = std::snprintf(b, sizeof b, "#%lld\n", static_cast<long long>(t * kNsPerTick));
    Put(b, static_cast<std::size_t>(n));
}

void VcdWriter::Wire(kxsim::Tick t, int id, bool v) {
    Signal& s = signals_[static_cast<std::size_t>(id)];
    const char c = v ? '1' : '0';
    if (!file_ || s.value[0] == c) return;
    At(t);
    s.value[0] = c;
    char line[16];
    line[0] = c;
    const std::size_t n = s.code.size();
    std::memcpy(line + 1, s.code.data(), n);
    line[n + 1] = '\n';
    Put(line, n + 2);
}

void VcdWriter::Real(kxsim::Tick t, int id, double v) {
    Signal& s = signals_[static_cast<std::size_t>(id)];
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", std::isfinite(v) ? v : 0.0);
    if (!file_ || s.value == text) return;
    At(t);
    s.value.assign(text);
    char line[48];
    const int n = std::snprintf(line, sizeof line, "r%s %s\n", text, s.code.c_str());
    Put(line, static_cast<std::size_t>(n));
}

void VcdWriter::FlushFile() {
    if (file_ && std::fflush(file_) != 0) failed_ = true;
}

bool VcdWriter::Close(kxsim::Tick end) {
    if (!file_) return !failed_;
    if (!begun_) Begin("");
    // The last time stamp says how long the trace lasts.
    if (end > last_) {
        stamped_ = false;
        At(end);
    }
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

}  // namespace kxdev
