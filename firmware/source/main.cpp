// Start-up: clock, pins, interrupts, UART, PWM outputs, timers, comparator,
// input capture and converter, then the settings defaults and the
// acquisition loop, which never returns.
#include "acquisition.h"
#include "capture.h"
#include "hw.h"
#include "plib_system.h"
#include "pwm_outputs.h"
#include "serial.h"
#include "settings.h"
#include "trigger.h"

void T2Init() {
    TMR2.Write(0);
    PR2.Write(255);  // a period of 256 clocks
    T2CON.Write(0x8000);
    OC3RS.Write(128);
    OC3CON.Write(0x8006);  // on, 16-bit, Timer2, PWM without fault input
    RPB14R.Write(5);       // OC3 on RB14
    OC4RS.Write(10);
    OC4CON.Write(0x8006);
    RPA2R.Write(5);  // OC4 on RA2
}

int main() {
    SYSTEMConfig(40000000, SYS_CFG_WAIT_STATES | SYS_CFG_PCACHE);
    // RB7 is also JTAG's TDI: JTAG off before the UART takes the pin.
    DDPCONbits::JTAGEN.Put(0);
    TRISACLR.Write(0x14);    // RA2, RA4
    TRISBCLR.Write(0x4FB0);  // RB4, RB5, RB7..RB11, RB14
    INTEnableSystemMultiVectoredInt();
    SioInit();
    T2Init();
    T3Init();
    C1Init();
    IC2Init(0);
    AdcInit();
    SettingDefault();
    // Restart the converter with Timer3 cleared.
    AD1CON1CLR.Write(hwbits::kAdOn);
    TMR3.Write(0);
    AD1CON1SET.Write(hwbits::kAdOn);
    AcqLoop();
}
