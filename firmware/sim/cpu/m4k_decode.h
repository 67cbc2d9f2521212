// Instruction words of the M4K decoded once into a form the interpreter
// dispatches on without looking at bit fields again.
#pragma once

#include <cstdint>

namespace kxcpu {

enum class Op : std::uint8_t {
    Reserved,  // reserved instruction exception
    CpUnusable,
    Nop,    // also pref, synci, sync (no caches, one bus master here)
    Cache,  // no caches either, but privileged
    Ehb,
    Sll,
    Srl,
    Sra,
    Rotr,
    Sllv,
    Srlv,
    Srav,
    Rotrv,
    Jr,
    Jalr,
    Movz,
    Movn,
    Syscall,
    Break,
    Mfhi,
    Mthi,
    Mflo,
    Mtlo,
    Mult,
    Multu,
    Div,
    Divu,
    Add,
    Addu,
    Sub,
    Subu,
    And,
    Or,
    Xor,
    Nor,
    Slt,
    Sltu,
    Tge,
    Tgeu,
    Tlt,
    Tltu,
    Teq,
    Tne,
    Bltz,
    Bgez,
    Bltzl,
    Bgezl,
    Bltzal,
    Bgezal,
    Bltzall,
    Bgezall,
    Tgei,
    Tgeiu,
    Tlti,
    Tltiu,
    Teqi,
    Tnei,
    J,
    Jal,
    Beq,
    Bne,
    Blez,
    Bgtz,
    Beql,
    Bnel,
    Blezl,
    Bgtzl,
    Addi,
    Addiu,
    Slti,
    Sltiu,
    Andi,
    Ori,
    Xori,
    Lui,
    Mfc0,
    Mtc0,
    Rdpgpr,
    Wrpgpr,
    Di,
    Ei,
    Eret,
    Wait,
    Deret,
    Madd,
    Maddu,
    Mul,
    Msub,
    Msubu,
    Clz,
    Clo,
    Sdbbp,
    Ext,
    Ins,
    Seb,
    Seh,
    Wsbh,
    Rdhwr,
    Lb,
    Lh,
    Lwl,
    Lw,
    Lbu,
    Lhu,
    Lwr,
    Sb,
    Sh,
    Swl,
    Sw,
    Swr,
    Ll,
    Sc,
};

struct Decoded {
    Op op = Op::Reserved;
    std::uint8_t rs = 0, rt = 0;
    std::uint8_t dst = 32;  // register written (32: nowhere, a write to r0)
    std::uint8_t sa = 0;    // shift amount, ext/ins lsb, cop0 select, coprocessor number
    std::uint8_t aux = 0;   // ext size / ins msb, cop0 or hardware register
    // Registers read, for the load-use interlock (0: none).
    std::uint8_t src1 = 0, src2 = 0;
    std::uint32_t imm = 0;  // extended immediate, branch offset in bytes, jump index << 2
    std::uint32_t word = 0;
};

Decoded DecodeWord(std::uint32_t w);

}  // namespace kxcpu
