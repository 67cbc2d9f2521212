// Puts the firmware's interrupt handlers on the simulated vectors and its
// main on the machine. The priorities come from the IPC registers the
// firmware writes, as on the chip.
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
    m.SetFirmwareEntry(&RunFirmwareMain);
}

}  // namespace kxsim
