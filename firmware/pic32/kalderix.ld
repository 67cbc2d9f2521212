/*
 * Memory layout of the image for the PIC32MX120F032B.
 *
 * Code runs from KSEG0 (program flash at 0x9D000000) and boot flash in KSEG1;
 * every loadable section also gets its physical load address (0x1D..., 0x1FC...)
 * so that the Intel HEX file carries the addresses PIC32 programmers expect.
 * RAM (8 KB at 0x80000000) holds .data, .bss and the stack, which grows down
 * from the top.
 */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_reset)

MEMORY
{
    boot        (rx) : ORIGIN = 0xBFC00000, LENGTH = 0xBF0
    boot_lma         : ORIGIN = 0x1FC00000, LENGTH = 0xBF0
    config      (r)  : ORIGIN = 0xBFC00BF0, LENGTH = 0x10
    config_lma       : ORIGIN = 0x1FC00BF0, LENGTH = 0x10
    flash       (rx) : ORIGIN = 0x9D000000, LENGTH = 32K
    flash_lma        : ORIGIN = 0x1D000000, LENGTH = 32K
    ram         (rw) : ORIGIN = 0x80000000, LENGTH = 8K
}

/* IntCtl.VS: 1 is 32 bytes between vectors. */
_intctl_vs = 1;
_vector_spacing = _intctl_vs * 32;
/* Smallest stack the layout accepts; the image check measures the real need. */
_min_stack = 512;

SECTIONS
{
    /* Reset code, then the bootstrap exception vector at +0x380; the space
       between stays erased. */
    .reset : {
        KEEP(*(.reset))
        . = 0x380;
        KEEP(*(.bev_exception))
    } > boot AT> boot_lma =0xFFFFFFFF

    .config_words : {
        KEEP(*(.config_words))
    } > config AT> config_lma

    /* Exception base at the start of program flash. The space between the
       handlers stays erased (all ones): should the core ever fetch there,
       that is a reserved instruction, whose exception parks the chip in the
       general-exception handler. */
    .vectors : {
        _ebase = .;
        . = 0x180;
        KEEP(*(.gen_exception))
        . = 0x200 + 23 * _vector_spacing;
        KEEP(*(.vector_23))
        . = 0x200 + 32 * _vector_spacing;
        KEEP(*(.vector_32))
    } > flash AT> flash_lma =0xFFFFFFFF

    .text : {
        KEEP(*(.startup))
        *(.text .text.*)
    } > flash AT> flash_lma

    .rodata : ALIGN(4) {
        *(.rodata .rodata.*)
    } > flash AT> flash_lma

    .init_array : ALIGN(4) {
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > flash AT> flash_lma

    .data : ALIGN(4) {
        _data_start = .;
        *(.data .data.*)
        *(.sdata .sdata.*)
        . = ALIGN(4);
        _data_end = .;
    } > ram AT> flash_lma
    /* The copy source, seen through KSEG0. */
    _data_load = LOADADDR(.data) | 0x80000000;

    .bss (NOLOAD) : ALIGN(4) {
        _bss_start = .;
        *(.sbss .sbss.*)
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _bss_end = .;
    } > ram

    _stack_top = ORIGIN(ram) + LENGTH(ram);

    /DISCARD/ : {
        *(.MIPS.abiflags)
        *(.note.GNU-stack)
        *(.note.*)
        *(.reginfo)
        *(.pdr)
        *(.eh_frame .eh_frame_hdr)
        *(.gcc_except_table)
        *(.ctors .dtors .fini_array .init .fini)
    }
}

ASSERT(_ebase == 0x9D000000, "exception base must be at the start of program flash")
ASSERT((_ebase & 0xFFF) == 0, "exception base must be 4 KB aligned")
ASSERT(_stack_top - _bss_end >= _min_stack, "RAM leaves too little room for the stack")
