#include "sim_fixture.h"

#include "capture.h"
#include "hw.h"
#include "plib_system.h"
#include "pwm_outputs.h"
#include "serial.h"
#include "trigger.h"

namespace kxtest {

void SimTest::SetUp() {
    m.Reset();
    kxsim::InstallFirmware(m);
}

void SimTest::TearDown() { m.Reset(); }

void SimTest::CoreBringUp() {
    SYSTEMConfig(40000000, SYS_CFG_WAIT_STATES | SYS_CFG_PCACHE);
    DDPCONbits::JTAGEN.Put(0);
    TRISACLR.Write(0x14);
    TRISBCLR.Write(0x4FB0);
    INTEnableSystemMultiVectoredInt();
}

void SimTest::SerialBringUp() {
    CoreBringUp();
    SioInit();
    T2Init();
}

void SimTest::FullBringUp() {
    SerialBringUp();
    T3Init();
    C1Init();
    IC2Init(0);
    AdcInit();
}

kxsim::Tick SimTest::StartAcquisition(int channel, int row, int polarity) {
    AD1CON1CLR.Write(hwbits::kAdOn);
    CapIdx = 0;
    SetMsrChn(channel);
    CrntCapSys = &CapSys[channel];
    SetSwpCtl(row);
    SetTrgChn(channel);
    IC2Init(polarity);
    TMR3.Write(0);
    const kxsim::Tick cleared = m.Now();
    AD1CON1SET.Write(hwbits::kAdOn);
    IFS0CLR.Write(hwbits::kAdcIrq);
    IEC0SET.Write(hwbits::kAdcIrq);
    return cleared;
}

void SimTest::StopAcquisition() {
    IEC0CLR.Write(hwbits::kAdcIrq);
    AD1CON1CLR.Write(hwbits::kAdOn);
}

}  // namespace kxtest
