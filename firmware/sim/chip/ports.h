// Ports A and B and the peripheral pin select: ANSEL, TRIS, LAT and PORT of
// both ports, and the pin-select registers of the functions this board uses.
// The pin-select codes are known here and nowhere else; the other pieces ask
// in words (is OC3 on RB14, does U1RX listen to RB6).
#pragma once

#include <cstdint>

#include "chip/comparator.h"
#include "chip/register_file.h"
#include "chip/sim_types.h"

namespace kxsim {

class Ports {
public:
    explicit Ports(const Comparator& cmp1) : cmp1_(cmp1) {}
    void Reset();
    // ANSEL, TRIS, PORT and LAT of both ports and the pin-select registers.
    void Map(RegisterFile& regs);

    std::uint32_t Peek(Reg r, Tick now) const;
    void Write(Reg r, std::uint32_t v);

    bool PinIsOutput(Pin p) const { return ((PinPort(p) == 0 ? trisA_ : trisB_) & (1u << PinBit(p))) == 0; }
    bool LatLevel(Pin p) const { return ((PinPort(p) == 0 ? latA_ : latB_) & (1u << PinBit(p))) != 0; }
    // Level of RA3 at tick t: comparator 1's output when it is mapped there,
    // else the latch of an output, else low.
    bool Ra3Level(Tick t) const;

    // Output functions on their pins.
    bool Oc3OnRb14() const { return rpb14r_ == kRpb14Oc3; }
    bool Oc4OnRa2() const { return rpa2r_ == kRpa2Oc4; }
    bool C1OutOnRa3() const { return rpa3r_ == kRpa3C1Out; }
    bool U1TxOnRb7() const { return rpb7r_ == kRpb7U1Tx; }
    // Input functions from their pins.
    bool U1RxFromRb6() const { return u1rxr_ == kU1RxRb6; }
    bool Ic2FromRa3() const { return ic2r_ == kIc2Ra3; }

private:
    template <Reg R>
    void MapOne(RegisterFile& regs) {
        regs.Map(
            R, *this, [](const Ports& p, Tick now) { return p.Peek(R, now); },
            [](Ports& p, std::uint32_t v, Tick) { p.Write(R, v); });
        // A write to PORTx lands in LATx, which its read does not show.
        if (R != Reg::PORTA && R != Reg::PORTB) regs.MarkPlain(R);
    }

    // Output pin select (RPnR) codes.
    static constexpr std::uint32_t kRpb7U1Tx = 1;
    static constexpr std::uint32_t kRpb14Oc3 = 5;
    static constexpr std::uint32_t kRpa2Oc4 = 5;
    static constexpr std::uint32_t kRpa3C1Out = 7;
    // Input pin select (function R) codes.
    static constexpr std::uint32_t kU1RxRb6 = 1;
    static constexpr std::uint32_t kIc2Ra3 = 0;

    const Comparator& cmp1_;
    std::uint32_t anselA_ = 0, trisA_ = 0, latA_ = 0;
    std::uint32_t anselB_ = 0, trisB_ = 0, latB_ = 0;
    std::uint32_t ic2r_ = 0, u1rxr_ = 0, rpa2r_ = 0, rpa3r_ = 0, rpb7r_ = 0, rpb14r_ = 0;
};

}  // namespace kxsim
