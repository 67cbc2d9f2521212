#include "machine/machine.h"

#include "hw_access.h"

namespace kxsim {

Machine& Machine::Get() {
    static Machine m;
    return m;
}

Machine::Machine() : chip_(board_), run_(chip_), bus_(chip_), line_(chip_.uart, run_), host_(chip_, bus_, run_) {
    board_.Attach(&chip_);
    run_.SetProcessor(&host_);
    Reset();
}

void Machine::UseProcessor(Processor* p) {
    host_.Reset();  // a firmware thread stops before another back end takes over
    cpu_ = p ? p : &host_;
    run_.SetProcessor(cpu_);
}

void Machine::Reset() {
    host_.Reset();  // stops a firmware thread first
    if (cpu_ != &host_) cpu_->Reset();
    board_.Reset();
    chip_.Reset();
    run_.Reset();
    bus_.Reset();
    line_.Reset();
}

void Machine::SetChannel(int channel, const Signal& s) { board_.SetChannel(channel, s, run_.Now()); }
void Machine::SetPinSource(Pin pin, const Signal& s) { board_.SetPinSource(pin, s, run_.Now()); }
void Machine::ClearPinSource(Pin pin) { board_.ClearPinSource(pin, run_.Now()); }

// ---- what the firmware's hardware layer calls -----------------------------------------------

std::uint32_t BusRead32(std::uint32_t addr) { return Machine::Get().host().BusRead32(addr); }
void BusWrite32(std::uint32_t addr, std::uint32_t value) { Machine::Get().host().BusWrite32(addr, value); }
void BusWrite8(std::uint32_t addr, std::uint8_t value) { Machine::Get().host().BusWrite8(addr, value); }
std::uint32_t CpuInterruptsDisable() { return Machine::Get().host().CpuDisable(); }
void CpuInterruptsRestore(std::uint32_t state) { Machine::Get().host().CpuRestore(state); }
void CpuInterruptsEnable() { Machine::Get().host().CpuEnable(); }
void CpuWaitHook() { Machine::Get().host().WaitHook(); }
bool g_interruptsBetweenRamAccesses = false;
void CpuMayInterrupt() { Machine::Get().host().MayInterrupt(); }
std::uint32_t CpuPollHook(std::uint32_t most) { return Machine::Get().host().PollHook(most); }
void CpuRepeatHook() { Machine::Get().host().RepeatHook(); }

}  // namespace kxsim
