#include "acquisition.h"

#include "capture.h"
#include "hw.h"
#include "serial.h"
#include "settings.h"
#include "trigger.h"

volatile std::uint32_t MesuredGndLevel = 0;

std::int32_t TriggerDuty(std::int32_t TriggerLevel, std::uint32_t GndMeasured) {
    // GndMeasured is 0..255 by construction; the mask keeps the sum in range
    // whatever it holds.
    const std::int32_t sum = TriggerLevel + static_cast<std::int32_t>(GndMeasured & 0xFFu) - 128;
    return Limit(sum, kTrgDutyMin, kTrgDutyMax);
}

namespace {

inline void ConverterOff() { AD1CON1CLR.Write(hwbits::kAdOn); }
inline void ConverterOn() { AD1CON1SET.Write(hwbits::kAdOn); }

}  // namespace

void AcqCycle(std::uint32_t& ChnIdx) {
    ConverterOff();
    ChnIdx = ChnIdx + 1;
    CapIdx = 0;

    // Every probe, of an enabled channel or not, toggles RB5 and refreshes
    // the snapshot; the cycle then works from Setting alone.
    for (;;) {
        LATBINV.Write(0x20);
        SettingSnapshot();
        if (ChnIdx >= 3) {
            ChnIdx = 0;
            // A round of the channels with none of them on: until a command
            // comes, the next round is this one again.
            hw::RepeatHook();
        }
        if (Setting.ChnEnable[ChnIdx] != 0) break;
        ChnIdx = ChnIdx + 1;
    }

    SetMsrChn(static_cast<std::int32_t>(ChnIdx));
    CrntCapSys = &CapSys[ChnIdx];

    if (Setting.DataHold == 0) {
        OC4RS.Write(static_cast<hw::u32>(TriggerDuty(Setting.TriggerLevel, MesuredGndLevel)));
        OC3RS.Write(static_cast<hw::u32>(Setting.GndLevel));
        SetSwpCtl(Setting.Sweep);
        SetTrgChn(Setting.TrgChn);
        IC2Init(Setting.TriggerPolarity);
        // The converter ran without its interrupt during the last ground
        // measurement, so the flag may still be set; a stale block would land
        // at ring index 0 and put the ring 8 samples ahead of Timer3. Cleared
        // while the converter is off, so no flag of this acquisition's own
        // first block can be lost, and before Timer3 is cleared, so nothing
        // comes between that and the converter's start.
        IFS0CLR.Write(hwbits::kAdcIrq);
        TMR3.Write(0);
        ConverterOn();
        IEC0SET.Write(hwbits::kAdcIrq);

        WaitCap(static_cast<std::int32_t>(kPreTrigger));
        CapSys[ChnIdx].TrgIdx = static_cast<std::uint32_t>(IC2Wait());
        const std::int32_t post = 1024 - CrtSwpCtl->BufferAdj;
        if (post > 0) WaitCap(post);

        IEC0CLR.Write(hwbits::kAdcIrq);
        ConverterOff();

        // Ground level: AN9 converts without interrupt while the samples go out.
        AD1CHS.Write(static_cast<hw::u32>(MsrChnBuf[kMsrGnd].AdChnSelect));
        ConverterOn();
    }

    // Straight from the ring: sample k is entry TrgIdx - 1024 + DspTopIdx +
    // k * DspEnsmall, modulo 2048.
    const volatile std::uint8_t* const ring = CapSys[ChnIdx].CapBuf;
    const std::uint32_t step = static_cast<std::uint32_t>(Setting.DspEnsmall);
    std::uint32_t s = CapSys[ChnIdx].TrgIdx - 1024u + static_cast<std::uint32_t>(Setting.DspTopIdx);
    for (std::uint32_t k = 0; k < kFrameSamples; ++k) {
        SioOut(ring[s & kRingMask]);
        s += step;
    }

    ConverterOff();
    MesuredGndLevel = (ADC1BUF0.Read() >> 2) & 0xFFu;

    // The trailer, in the order of protocol/wire.h: DspTopIdx low and high,
    // the channel, the ground level, six zeros, the marker.
    const std::uint32_t top = static_cast<std::uint32_t>(Setting.DspTopIdx);
    SioOut(static_cast<std::uint8_t>(top & 0xFFu));
    SioOut(static_cast<std::uint8_t>((top >> 8) & 0xFFu));
    SioOut(static_cast<std::uint8_t>(ChnIdx));
    SioOut(static_cast<std::uint8_t>(MesuredGndLevel));
    for (int i = 0; i < wire::kFrameZeros; ++i) SioOut(0);
    SioOut(kEndOfFrame);
}

void AcqLoop() {
    std::uint32_t ChnIdx = 0;
    for (;;) AcqCycle(ChnIdx);
}
