// Puts the firmware's interrupt handlers on the simulated vectors and its
// main on the machine. The priorities come from the IPC registers the
// firmware writes, as on the chip. Where the firmware waits out a count of
// empty polls (the trigger's time-out), what the image spends on them and
// on the converter's handler that keeps interrupting them is charged too.
#include "glue/image_costs.h"
#include "machine/machine.h"

extern "C" void Adc10Handler(void);
extern "C" void SerialHandler(void);
int FirmwareMain();

namespace kxsim {
namespace {
void RunFirmwareMain() { (void)FirmwareMain(); }
}  // namespace

void InstallFirmware(Machine& m) {
    m.SetVector(23, &Adc10Handler);   // ADC
    m.SetVector(32, &SerialHandler);  // UART1
    m.host().SetHandlerCycles(23, kImageAdcHandlerCycles);
    m.host().SetPollRoundCycles(Reg::IC2CON, kImageTriggerPollCycles);
    m.SetFirmwareEntry(&RunFirmwareMain);
}

}  // namespace kxsim
