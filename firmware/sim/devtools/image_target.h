// The flashed image on the simulated M4K core as the GDB server's target.
//
// Registers are numbered as gdb-multiarch numbers them for this ELF (32-bit
// MIPS, o32): r0..r31 0..31, status 32, lo 33, hi 34, badvaddr 35, cause 36,
// pc 37, and the FPU's f0..f31 38..69, fcsr 70, fir 71, which this chip has
// not: they are unavailable, and writing them is refused. GDB 13 takes a
// MIPS target description only with the FPU feature in it, so it is there.
//
// The monitor knows `cycles` (simulated cycles since reset, and between the
// last two stops: a stopwatch) and `reset` (the whole board from power-on,
// the core held at the reset vector). For the stopwatch a step is not a
// stop: gdb steps a MIPS target by putting a breakpoint where the
// instruction leads and continuing, also to get past the breakpoint it
// stands on before every continue, so a run that ends where one
// instruction leads (NextPc) leaves the stopwatch as it was, and between
// two breakpoints it counts from the first to the second.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "devtools/debug_target.h"
#include "image/image_processor.h"
#include "machine/run_control.h"

namespace kxdev {

class ImageTarget final : public DebugTarget {
public:
    static constexpr int kRegisters = 72;
    static constexpr int kPcRegister = 37;
    static constexpr int kSpRegister = 29;

    // `reset` puts the whole board back to power-on with the image started,
    // as the program did at its start. A register the debugger may not read
    // is said so on `log`: gdb shows a failed memory read without a reason.
    ImageTarget(kxsim::ImageProcessor& image, kxsim::RunControl& run, std::function<void()> reset, std::ostream& log);

    const std::string& Description() const override;
    int RegisterCount() const override { return kRegisters; }

    bool Held() const override { return image_.Held(); }
    void Hold(StopEvent::Why why) override;
    void Release() override;
    bool TakeStop(StopEvent& ev) override;
    StopEvent Step() override;

    bool ReadRegister(int n, std::uint32_t& v) const override;
    bool WriteRegister(int n, std::uint32_t v, std::string& why) override;
    bool Writable(int n) const override { return n >= 0 && n <= kPcRegister && n != 35; }
    bool ReadMemory(std::uint32_t addr, std::uint32_t len, std::vector<std::uint8_t>& out, std::string& why) override;
    bool WriteMemory(std::uint32_t addr, const std::uint8_t* data, std::uint32_t len, std::string& why) override {
        return image_.DebugWrite(addr, data, len, why);
    }
    bool SetBreakpoint(std::uint32_t addr, bool on, std::string& why) override;
    bool SetWatchpoint(std::uint32_t addr, std::uint32_t len, kxcpu::WatchKind kind, bool on,
                       std::string& why) override;
    void ClearDebugPoints() override { image_.core().ClearDebugPoints(); }
    std::string Monitor(const std::string& command) override;

private:
    // A stop that ends a continue: the stopwatch's marks move on.
    void MarkStop();

    kxsim::ImageProcessor& image_;
    kxsim::RunControl& run_;
    std::function<void()> reset_;
    std::ostream& log_;
    // Cycles at the last stop that was not a step, and at the one before.
    std::uint64_t lastStop_ = 0, stopBefore_ = 0;
    // Where one instruction from the last release leads.
    std::uint32_t stepPc_ = 1;
};

}  // namespace kxdev
