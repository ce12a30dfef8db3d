/* Memory layout of the cardlog board: 32 KB flash at 0, 4 KB SRAM at
 * 0x20000000. SRAM holds, from the bottom: the RAM vector table (the CPU
 * subsystem fetches vectors from the start of SRAM once switched over),
 * initialised data, zeroed data; the top 1 KB is kept for the stack. */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 32K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 4K
}

STACK_SIZE = 1024;

ENTRY(Reset_Handler)
/* The start-up comes from a library (libcardlog_board.a): nothing but the
 * vector table refers to it, so it is asked for here. */
EXTERN(Reset_Handler)

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(.init_array .init_array.*))
        __init_array_end = .;
        . = ALIGN(4);
    } > FLASH

    /DISCARD/ :
    {
        *(.ARM.exidx* .ARM.extab* .fini_array* .preinit_array*)
        *(.comment .note*)
    }

    .ramvectors (NOLOAD) :
    {
        KEEP(*(.ramvectors))
        . = ALIGN(4);
    } > SRAM

    .data :
    {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > SRAM AT > FLASH
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > SRAM

    __StackTop = ORIGIN(SRAM) + LENGTH(SRAM);
    __StackLimit = __StackTop - STACK_SIZE;
    __flash_end = __data_load + SIZEOF(.data);

    ASSERT(ADDR(.ramvectors) == ORIGIN(SRAM), "the RAM vector table must start SRAM")
    ASSERT(__bss_start == __data_end, "the start-up's data loop clears .bss too: it must follow .data")
    ASSERT(__bss_end <= __StackLimit, "static data reaches into the 1 KB stack")
    ASSERT(__flash_end <= ORIGIN(FLASH) + LENGTH(FLASH), "image does not fit the 32 KB flash")
}
