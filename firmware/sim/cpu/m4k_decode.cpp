#include "m4k_decode.h"

namespace kxcpu {
namespace {

std::uint8_t Dst(unsigned r) { return static_cast<std::uint8_t>(r == 0 ? 32 : r); }

}  // namespace

Decoded DecodeWord(std::uint32_t w) {
    Decoded d;
    d.word = w;
    const unsigned op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31, sa = (w >> 6) & 31,
                   fn = w & 63;
    const std::uint32_t simm =
        static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(w & 0xFFFF)));
    const std::uint32_t zimm = w & 0xFFFF;
    d.rs = static_cast<std::uint8_t>(rs);
    d.rt = static_cast<std::uint8_t>(rt);
    d.sa = static_cast<std::uint8_t>(sa);
    // Register-type defaults: reads rs and rt, writes rd.
    auto rtype = [&](Op o) {
        d.op = o;
        d.dst = Dst(rd);
        d.src1 = static_cast<std::uint8_t>(rs);
        d.src2 = static_cast<std::uint8_t>(rt);
    };
    // Immediate-type: reads rs, writes rt.
    auto itype = [&](Op o, std::uint32_t imm) {
        d.op = o;
        d.dst = Dst(rt);
        d.src1 = static_cast<std::uint8_t>(rs);
        d.imm = imm;
    };
    // Branch or trap on registers: reads rs (and rt), writes nothing.
    auto cmp = [&](Op o, bool usesRt, std::uint32_t imm) {
        d.op = o;
        d.src1 = static_cast<std::uint8_t>(rs);
        d.src2 = static_cast<std::uint8_t>(usesRt ? rt : 0);
        d.imm = imm;
    };
    const std::uint32_t boff = simm << 2;

    switch (op) {
        case 0x00:
            switch (fn) {
                case 0x00:
                    if (rt == 0 && rd == 0 && (sa == 3)) {
                        d.op = Op::Ehb;
                        return d;
                    }
                    rtype(Op::Sll);
                    d.src1 = 0;
                    if (rs != 0) d.op = Op::Reserved;
                    return d;
                case 0x02:
                    rtype(rs == 1 ? Op::Rotr : rs == 0 ? Op::Srl : Op::Reserved);
                    d.src1 = 0;
                    return d;
                case 0x03:
                    rtype(rs == 0 ? Op::Sra : Op::Reserved);
                    d.src1 = 0;
                    return d;
                case 0x01:  // movf/movt test a floating-point condition: coprocessor 1
                    d.op = Op::CpUnusable;
                    d.sa = 1;
                    return d;
                case 0x04: rtype(Op::Sllv); return d;
                case 0x06: rtype(sa == 1 ? Op::Rotrv : sa == 0 ? Op::Srlv : Op::Reserved); return d;
                case 0x07: rtype(Op::Srav); return d;
                case 0x08: cmp(Op::Jr, false, 0); return d;
                case 0x09:
                    rtype(Op::Jalr);
                    d.src2 = 0;
                    return d;
                case 0x0A: rtype(Op::Movz); return d;
                case 0x0B: rtype(Op::Movn); return d;
                case 0x0C: d.op = Op::Syscall; return d;
                case 0x0D: d.op = Op::Break; return d;
                case 0x0F: d.op = Op::Nop; return d;  // sync
                case 0x10:
                    rtype(Op::Mfhi);
                    d.src1 = d.src2 = 0;
                    return d;
                case 0x11: cmp(Op::Mthi, false, 0); return d;
                case 0x12:
                    rtype(Op::Mflo);
                    d.src1 = d.src2 = 0;
                    return d;
                case 0x13: cmp(Op::Mtlo, false, 0); return d;
                case 0x18: cmp(Op::Mult, true, 0); return d;
                case 0x19: cmp(Op::Multu, true, 0); return d;
                case 0x1A: cmp(Op::Div, true, 0); return d;
                case 0x1B: cmp(Op::Divu, true, 0); return d;
                case 0x20: rtype(Op::Add); return d;
                case 0x21: rtype(Op::Addu); return d;
                case 0x22: rtype(Op::Sub); return d;
                case 0x23: rtype(Op::Subu); return d;
                case 0x24: rtype(Op::And); return d;
                case 0x25: rtype(Op::Or); return d;
                case 0x26: rtype(Op::Xor); return d;
                case 0x27: rtype(Op::Nor); return d;
                case 0x2A: rtype(Op::Slt); return d;
                case 0x2B: rtype(Op::Sltu); return d;
                case 0x30: cmp(Op::Tge, true, 0); return d;
                case 0x31: cmp(Op::Tgeu, true, 0); return d;
                case 0x32: cmp(Op::Tlt, true, 0); return d;
                case 0x33: cmp(Op::Tltu, true, 0); return d;
                case 0x34: cmp(Op::Teq, true, 0); return d;
                case 0x36: cmp(Op::Tne, true, 0); return d;
                default: return d;
            }
        case 0x01:
            switch (rt) {
                case 0x00: cmp(Op::Bltz, false, boff); return d;
                case 0x01: cmp(Op::Bgez, false, boff); return d;
                case 0x02: cmp(Op::Bltzl, false, boff); return d;
                case 0x03: cmp(Op::Bgezl, false, boff); return d;
                case 0x08: cmp(Op::Tgei, false, simm); return d;
                case 0x09: cmp(Op::Tgeiu, false, simm); return d;
                case 0x0A: cmp(Op::Tlti, false, simm); return d;
                case 0x0B: cmp(Op::Tltiu, false, simm); return d;
                case 0x0C: cmp(Op::Teqi, false, simm); return d;
                case 0x0E: cmp(Op::Tnei, false, simm); return d;
                case 0x10:
                    cmp(Op::Bltzal, false, boff);
                    d.dst = 31;
                    return d;
                case 0x11:
                    cmp(Op::Bgezal, false, boff);
                    d.dst = 31;
                    return d;
                case 0x12:
                    cmp(Op::Bltzall, false, boff);
                    d.dst = 31;
                    return d;
                case 0x13:
                    cmp(Op::Bgezall, false, boff);
                    d.dst = 31;
                    return d;
                case 0x1F: d.op = Op::Nop; return d;  // synci: no caches
                default: return d;
            }
        case 0x02:
            d.op = Op::J;
            d.imm = (w & 0x03FFFFFF) << 2;
            return d;
        case 0x03:
            d.op = Op::Jal;
            d.imm = (w & 0x03FFFFFF) << 2;
            d.dst = 31;
            return d;
        case 0x04: cmp(Op::Beq, true, boff); return d;
        case 0x05: cmp(Op::Bne, true, boff); return d;
        case 0x06: cmp(rt == 0 ? Op::Blez : Op::Reserved, false, boff); return d;
        case 0x07: cmp(rt == 0 ? Op::Bgtz : Op::Reserved, false, boff); return d;
        case 0x08: itype(Op::Addi, simm); return d;
        case 0x09: itype(Op::Addiu, simm); return d;
        case 0x0A: itype(Op::Slti, simm); return d;
        case 0x0B: itype(Op::Sltiu, simm); return d;
        case 0x0C: itype(Op::Andi, zimm); return d;
        case 0x0D: itype(Op::Ori, zimm); return d;
        case 0x0E: itype(Op::Xori, zimm); return d;
        case 0x0F:
            itype(Op::Lui, zimm << 16);
            d.src1 = 0;
            return d;
        case 0x10:  // coprocessor 0
            d.sa = static_cast<std::uint8_t>(w & 7);
            d.aux = static_cast<std::uint8_t>(rd);
            if (rs & 0x10) {
                switch (fn) {
                    case 0x18: d.op = Op::Eret; return d;
                    case 0x20: d.op = Op::Wait; return d;
                    case 0x1F: d.op = Op::Deret; return d;
                    default: return d;  // TLB operations: there is no TLB
                }
            }
            switch (rs) {
                case 0x00:
                    d.op = Op::Mfc0;
                    d.dst = Dst(rt);
                    return d;
                case 0x04:
                    d.op = Op::Mtc0;
                    d.src1 = static_cast<std::uint8_t>(rt);
                    return d;
                case 0x0A:
                    d.op = Op::Rdpgpr;
                    d.dst = Dst(rd);
                    d.src1 = static_cast<std::uint8_t>(rt);
                    return d;
                case 0x0E:
                    d.op = Op::Wrpgpr;
                    d.src1 = static_cast<std::uint8_t>(rt);
                    return d;
                case 0x0B:
                    if (rd != 12 || (w & 0x7FF) != ((w & 0x20) | 0)) return d;
                    d.op = (w & 0x20) ? Op::Ei : Op::Di;
                    d.dst = Dst(rt);
                    return d;
                default: return d;
            }
        case 0x11:
        case 0x12:
        case 0x13:
        case 0x31:
        case 0x32:
        case 0x35:
        case 0x36:
        case 0x39:
        case 0x3A:
        case 0x3D:
        case 0x3E:
            d.op = Op::CpUnusable;
            d.sa = static_cast<std::uint8_t>(op == 0x13 ? 1 : (op & 3));
            return d;
        case 0x14: cmp(Op::Beql, true, boff); return d;
        case 0x15: cmp(Op::Bnel, true, boff); return d;
        case 0x16: cmp(rt == 0 ? Op::Blezl : Op::Reserved, false, boff); return d;
        case 0x17: cmp(rt == 0 ? Op::Bgtzl : Op::Reserved, false, boff); return d;
        case 0x1C:
            switch (fn) {
                case 0x00: cmp(Op::Madd, true, 0); return d;
                case 0x01: cmp(Op::Maddu, true, 0); return d;
                case 0x02: rtype(Op::Mul); return d;
                case 0x04: cmp(Op::Msub, true, 0); return d;
                case 0x05: cmp(Op::Msubu, true, 0); return d;
                case 0x20:
                    rtype(Op::Clz);
                    d.src2 = 0;
                    return d;
                case 0x21:
                    rtype(Op::Clo);
                    d.src2 = 0;
                    return d;
                case 0x3F: d.op = Op::Sdbbp; return d;
                default: return d;
            }
        case 0x1F:
            switch (fn) {
                case 0x00:  // ext rt, rs, pos(sa), size(msbd+1)
                    itype(Op::Ext, 0);
                    d.aux = static_cast<std::uint8_t>(rd + 1);
                    return d;
                case 0x04:  // ins rt, rs, pos(sa), size: msb in rd
                    itype(Op::Ins, 0);
                    d.src2 = static_cast<std::uint8_t>(rt);
                    d.aux = static_cast<std::uint8_t>(rd);
                    return d;
                case 0x20:
                    if (rs != 0) return d;
                    switch (sa) {
                        case 0x02:
                            rtype(Op::Wsbh);
                            d.src1 = 0;
                            return d;
                        case 0x10:
                            rtype(Op::Seb);
                            d.src1 = 0;
                            return d;
                        case 0x18:
                            rtype(Op::Seh);
                            d.src1 = 0;
                            return d;
                        default: return d;
                    }
                case 0x3B:
                    if (rs != 0 || sa != 0) return d;
                    d.op = Op::Rdhwr;
                    d.dst = Dst(rt);
                    d.aux = static_cast<std::uint8_t>(rd);
                    return d;
                default: return d;
            }
        case 0x20: itype(Op::Lb, simm); return d;
        case 0x21: itype(Op::Lh, simm); return d;
        case 0x22:
            itype(Op::Lwl, simm);
            d.src2 = static_cast<std::uint8_t>(rt);
            return d;
        case 0x23: itype(Op::Lw, simm); return d;
        case 0x24: itype(Op::Lbu, simm); return d;
        case 0x25: itype(Op::Lhu, simm); return d;
        case 0x26:
            itype(Op::Lwr, simm);
            d.src2 = static_cast<std::uint8_t>(rt);
            return d;
        case 0x28: cmp(Op::Sb, true, simm); return d;
        case 0x29: cmp(Op::Sh, true, simm); return d;
        case 0x2A: cmp(Op::Swl, true, simm); return d;
        case 0x2B: cmp(Op::Sw, true, simm); return d;
        case 0x2E: cmp(Op::Swr, true, simm); return d;
        case 0x2F: d.op = Op::Cache; return d;  // there is none
        case 0x30: itype(Op::Ll, simm); return d;
        case 0x33: d.op = Op::Nop; return d;  // pref
        case 0x38:
            itype(Op::Sc, simm);
            d.src2 = static_cast<std::uint8_t>(rt);
            return d;
        default: return d;
    }
}

}  // namespace kxcpu
