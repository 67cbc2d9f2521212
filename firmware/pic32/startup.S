/*
 * Start-up code, exception entry and interrupt vector stubs of the image.
 *
 * Reset lands at 0xBFC00000 in boot flash (KSEG1) with Status.BEV and ERL
 * set. The reset code jumps into program flash (KSEG0), where _startup sets
 * the stack, clears .bss, copies .data from flash, parks the core timer,
 * moves the exception base to program flash with 32-byte vector spacing,
 * routes interrupts to the special interrupt vectors (Cause.IV), leaves the
 * bootstrap vectors (BEV cleared) and calls main. The interrupt controller's
 * multi-vector mode and the processor's interrupt enable are main's job
 * (INTEnableSystemMultiVectoredInt).
 */

#define CP0_COUNT   $9
#define CP0_COMPARE $11
#define CP0_STATUS  $12
#define CP0_CAUSE   $13
#define CP0_EBASE   $15

#define ST_IE      (1 << 0)
#define ST_EXL     (1 << 1)
#define ST_ERL     (1 << 2)
#define ST_UM      (1 << 4)
#define ST_IPL     (0x3F << 10)
#define ST_BEV     (1 << 22)
#define CAUSE_IV   (1 << 23)

    .set noreorder
    .set noat

/* ---- boot flash ------------------------------------------------------- */

    .section .reset, "ax", @progbits
    .globl  _reset
    .ent    _reset
_reset:
    la      $k0, _startup
    jr      $k0
    nop
    .end    _reset

/* While BEV is still 1 every exception goes to 0xBFC00380. Nothing is
   expected there during start-up; stay put with interrupts masked (EXL). */
    .section .bev_exception, "ax", @progbits
    .globl  _bev_exception
    .ent    _bev_exception
_bev_exception:
1:  b       1b
    nop
    .end    _bev_exception

/* ---- program flash: start-up ------------------------------------------ */

    .section .startup, "ax", @progbits
    .globl  _startup
    .ent    _startup
_startup:
    la      $sp, _stack_top
    /* The calling convention lets a function store its four argument
       registers in 16 bytes above its own frame, which its caller provides.
       main's caller is this code: those 16 bytes come off the top of RAM. */
    addiu   $sp, $sp, -16

    /* .bss: zero */
    la      $t0, _bss_start
    la      $t1, _bss_end
    b       2f
    nop
1:  sw      $zero, 0($t0)
    addiu   $t0, $t0, 4
2:  bne     $t0, $t1, 1b
    nop

    /* .data: initial values from flash */
    la      $t0, _data_start
    la      $t1, _data_end
    la      $t2, _data_load
    b       4f
    nop
3:  lw      $t3, 0($t2)
    sw      $t3, 0($t0)
    addiu   $t0, $t0, 4
    addiu   $t2, $t2, 4
4:  bne     $t0, $t1, 3b
    nop

    /* Core timer: count from 0, compare as far away as it gets (its
       interrupt is never enabled). */
    mtc0    $zero, CP0_COUNT
    li      $t0, -1
    mtc0    $t0, CP0_COMPARE

    /* Exception base: written while BEV is still 1, as the core requires. */
    la      $t0, _ebase
    mtc0    $t0, CP0_EBASE, 1
    /* Vector spacing (IntCtl.VS), the value the linker script places the
       stubs for. */
    la      $t0, _intctl_vs
    sll     $t0, $t0, 5
    mtc0    $t0, CP0_STATUS, 1
    /* Interrupts to the special interrupt vectors. */
    li      $t0, CAUSE_IV
    mtc0    $t0, CP0_CAUSE
    ehb

    /* Status: leave the bootstrap vectors and the error level, kernel mode,
       priority 0, interrupts still off. */
    mfc0    $t0, CP0_STATUS
    li      $t1, ~(ST_BEV | ST_IPL | ST_UM | ST_ERL | ST_EXL | ST_IE)
    and     $t0, $t0, $t1
    mtc0    $t0, CP0_STATUS
    ehb

    /* Static constructors, should the firmware ever get any. */
    la      $s0, __init_array_start
    la      $s1, __init_array_end
    b       6f
    nop
5:  lw      $t9, 0($s0)
    jalr    $t9
    addiu   $s0, $s0, 4
6:  bne     $s0, $s1, 5b
    nop

    jal     main
    nop
    /* main never returns; should it, stay here. */
7:  b       7b
    nop
    .end    _startup

/* ---- program flash: exception base ------------------------------------- */

/* EBASE + 0x180: general exceptions (address or bus error, a trap, a
   reserved instruction). None is expected; rather than run on with broken
   state, stay here with interrupts masked (EXL is set on entry) until a
   reset starts over. */
    .section .gen_exception, "ax", @progbits
    .globl  _general_exception
    .ent    _general_exception
_general_exception:
1:  b       1b
    nop
    .end    _general_exception

/* EBASE + 0x200 + vector * spacing: one jump into the handler, which saves
   the context itself (GCC's interrupt handler code). */
    .section .vector_23, "ax", @progbits
    .globl  _vector_23
_vector_23:
    j       Adc10Handler
    nop

    .section .vector_32, "ax", @progbits
    .globl  _vector_32
_vector_32:
    j       SerialHandler
    nop

/* ---- configuration words ---------------------------------------------- */

/* 0xBFC00BF0..0xBFC00BFF. Only DEVCFG1 and DEVCFG2 are set; DEVCFG3 and
   DEVCFG0 are written as all ones, the value of an erased word, so the file
   describes the whole configuration area. */
    .section .config_words, "a", @progbits
    .globl  _config_words
_config_words:
    .word   0xFFFFFFFF  /* DEVCFG3: erased */
    .word   0xFFF9FFD9  /* DEVCFG2: PLL in /2, x20, out /2: 40 MHz from 8 MHz FRC */
    .word   0xFF7FCFD9  /* DEVCFG1: FRC with PLL, PB /1, primary osc off, no clock out, WDT off */
    .word   0xFFFFFFFF  /* DEVCFG0: erased */
