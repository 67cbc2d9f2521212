// Instruction words of the M4K decoded once into a form the interpreter
// dispatches on without looking at bit fields again.
#pragma once

#include <cstdint>

namespace kxcpu {

// Every operation the interpreter knows, in the order of Op: X(name) for
// each. Reserved raises the reserved-instruction exception; Nop is also
// pref, synci and sync (no caches, one bus master here); Cache finds no
// cache either, but is privileged. The last two are never decoded from a
// word: DebugTrap is a debugger's breakpoint in the decode cache, Watched a
// load or store (its Op in aux) while a debugger's watchpoint is set.
// clang-format off
#define KX_M4K_OPS(X) \
    X(Reserved) X(CpUnusable) X(Nop) X(Cache) X(Ehb) X(Sll) X(Srl) X(Sra) X(Rotr) X(Sllv) X(Srlv) X(Srav) \
    X(Rotrv) X(Jr) X(Jalr) X(Movz) X(Movn) X(Syscall) X(Break) X(Mfhi) X(Mthi) X(Mflo) X(Mtlo) X(Mult) X(Multu) \
    X(Div) X(Divu) X(Add) X(Addu) X(Sub) X(Subu) X(And) X(Or) X(Xor) X(Nor) X(Slt) X(Sltu) X(Tge) X(Tgeu) X(Tlt) \
    X(Tltu) X(Teq) X(Tne) X(Bltz) X(Bgez) X(Bltzl) X(Bgezl) X(Bltzal) X(Bgezal) X(Bltzall) X(Bgezall) X(Tgei) \
    X(Tgeiu) X(Tlti) X(Tltiu) X(Teqi) X(Tnei) X(J) X(Jal) X(Beq) X(Bne) X(Blez) X(Bgtz) X(Beql) X(Bnel) X(Blezl) \
    X(Bgtzl) X(Addi) X(Addiu) X(Slti) X(Sltiu) X(Andi) X(Ori) X(Xori) X(Lui) X(Mfc0) X(Mtc0) X(Rdpgpr) X(Wrpgpr) \
    X(Di) X(Ei) X(Eret) X(Wait) X(Deret) X(Madd) X(Maddu) X(Mul) X(Msub) X(Msubu) X(Clz) X(Clo) X(Sdbbp) X(Ext) \
    X(Ins) X(Seb) X(Seh) X(Wsbh) X(Rdhwr) X(Lb) X(Lh) X(Lwl) X(Lw) X(Lbu) X(Lhu) X(Lwr) X(Sb) X(Sh) X(Swl) X(Sw) \
    X(Swr) X(Ll) X(Sc) X(DebugTrap) X(Watched)
// clang-format on

enum class Op : std::uint8_t {
#define KX_M4K_OP_ENUM(name) name,
    KX_M4K_OPS(KX_M4K_OP_ENUM)
#undef KX_M4K_OP_ENUM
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
