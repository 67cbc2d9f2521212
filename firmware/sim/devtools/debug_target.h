// What the GDB server asks of the program it debugs: hold and release it,
// step it, its registers and memory, breakpoints and watchpoints, and the
// monitor's commands. The server knows the protocol; the target knows the
// core (image_target.h: the flashed image on the simulated M4K core).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "m4k_core.h"

namespace kxdev {

// Why the target stands.
struct StopEvent {
    enum class Why : std::uint8_t {
        Attached,     // held for a debugger that connected (or from the start)
        Interrupted,  // held by the debugger (Ctrl-C)
        Breakpoint,
        Watch,
        Step,  // a step is done
    };
    Why why = Why::Attached;
    std::uint32_t addr = 0;  // Watch: the data address the access hit
    kxcpu::WatchKind watch = kxcpu::WatchKind::Write;
};

class DebugTarget {
public:
    virtual ~DebugTarget() = default;

    // The target description (GDB's XML) and how many registers it numbers.
    virtual const std::string& Description() const = 0;
    virtual int RegisterCount() const = 0;

    // A held target does not run: its time stands.
    virtual bool Held() const = 0;
    virtual void Hold(StopEvent::Why why) = 0;
    virtual void Release() = 0;
    // The held target stopped by itself (a breakpoint, a watchpoint) since
    // the last call: why.
    virtual bool TakeStop(StopEvent& ev) = 0;
    // One step of the held target; it is held again after it.
    virtual StopEvent Step() = 0;

    // false: the register is not there (unavailable to the debugger).
    virtual bool ReadRegister(int n, std::uint32_t& v) const = 0;
    virtual bool WriteRegister(int n, std::uint32_t v, std::string& why) = 0;
    virtual bool Writable(int n) const = 0;
    virtual bool ReadMemory(std::uint32_t addr, std::uint32_t len, std::vector<std::uint8_t>& out,
                            std::string& why) = 0;
    virtual bool WriteMemory(std::uint32_t addr, const std::uint8_t* data, std::uint32_t len, std::string& why) = 0;

    virtual bool SetBreakpoint(std::uint32_t addr, bool on, std::string& why) = 0;
    virtual bool SetWatchpoint(std::uint32_t addr, std::uint32_t len, kxcpu::WatchKind kind, bool on,
                               std::string& why) = 0;
    // Every breakpoint and watchpoint gone (the debugger went away).
    virtual void ClearDebugPoints() = 0;

    // A monitor command's answer, as text for the debugger to show.
    virtual std::string Monitor(const std::string& command) = 0;
};

}  // namespace kxdev
