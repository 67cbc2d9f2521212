// Puts the firmware's interrupt handlers on the simulated vectors.
extern "C" void Adc10Handler(void) __attribute__((weak));
extern "C" void SerialHandler(void) __attribute__((weak));

namespace kxsim {
void (*FirmwareVector(unsigned vector))(void) {
    if (vector == 23) return Adc10Handler;
    if (vector == 32) return SerialHandler;
    return nullptr;
}
}  // namespace kxsim
