/*
 * Context switch for AArch64, AAPCS64 calling convention (ELF).
 *
 * Frame map of a SwitchContext (runtime/switch_context.h mirrors it):
 *
 *   offset  size  holds
 *   0x00    8     sp     stack pointer of the saved code
 *   0x08    8     pc     where the saved code goes on (x30 at its call)
 *   0x10    8     x19    fresh context: the entry routine
 *   0x18    8     x20    fresh context: called if the entry routine returns
 *   0x20    8     x21
 *   0x28    8     x22
 *   0x30    8     x23
 *   0x38    8     x24
 *   0x40    8     x25
 *   0x48    8     x26
 *   0x50    8     x27
 *   0x58    8     x28
 *   0x60    8     x29    frame pointer
 *   0x68    8     fpcr   floating-point control
 *   0x70    8     d8     (low 64 bits of v8; the upper halves are caller-saved)
 *   0x78    8     d9
 *   0x80    8     d10
 *   0x88    8     d11
 *   0x90    8     d12
 *   0x98    8     d13
 *   0xa0    8     d14
 *   0xa8    8     d15    size 0xb0
 *
 * void* torva_switch(SwitchContext* from (x0), const SwitchContext* to (x1),
 *                    void* value (x2));
 * void  torva_resume(const SwitchContext* to (x0), void* value (x1));  never returns
 *
 * Only the callee-saved registers and FPCR are kept: everything else is dead across a
 * call by the calling convention. Resuming loads sp and branches to the saved pc
 * through x17 (an intra-procedure-call scratch register); the switch never uses `ret`.
 * The resumed side finds `value` in x0: as its torva_switch's result, or as a fresh
 * context's entry argument. No system call, no allocation, no stack copy.
 */

    .text

    .globl  torva_switch
    .hidden torva_switch
    .type   torva_switch, %function
    .p2align 4
torva_switch:
    .cfi_startproc
    mov     x9, sp                  /* x9 = from's stack pointer */
    str     x9, [x0, #0x00]         /* save sp */
    str     x30, [x0, #0x08]        /* save pc: the return address of this call */
    stp     x19, x20, [x0, #0x10]   /* save x19, x20 */
    stp     x21, x22, [x0, #0x20]   /* save x21, x22 */
    stp     x23, x24, [x0, #0x30]   /* save x23, x24 */
    stp     x25, x26, [x0, #0x40]   /* save x25, x26 */
    stp     x27, x28, [x0, #0x50]   /* save x27, x28 */
    mrs     x10, fpcr               /* x10 = floating-point control */
    stp     x29, x10, [x0, #0x60]   /* save x29 and fpcr */
    stp     d8, d9, [x0, #0x70]     /* save d8, d9 */
    stp     d10, d11, [x0, #0x80]   /* save d10, d11 */
    stp     d12, d13, [x0, #0x90]   /* save d12, d13 */
    stp     d14, d15, [x0, #0xa0]   /* save d14, d15 */
    mov     x0, x2                  /* x0 = value, handed to the resumed side */
.Lload:
    ldr     x9, [x1, #0x00]         /* x9 = to's stack pointer */
    mov     sp, x9                  /* switch to to's stack */
    ldr     x17, [x1, #0x08]        /* x17 = where "to" goes on */
    ldp     x19, x20, [x1, #0x10]   /* restore x19, x20 */
    ldp     x21, x22, [x1, #0x20]   /* restore x21, x22 */
    ldp     x23, x24, [x1, #0x30]   /* restore x23, x24 */
    ldp     x25, x26, [x1, #0x40]   /* restore x25, x26 */
    ldp     x27, x28, [x1, #0x50]   /* restore x27, x28 */
    ldp     x29, x10, [x1, #0x60]   /* restore x29; x10 = saved fpcr */
    msr     fpcr, x10               /* restore floating-point control */
    ldp     d8, d9, [x1, #0x70]     /* restore d8, d9 */
    ldp     d10, d11, [x1, #0x80]   /* restore d10, d11 */
    ldp     d12, d13, [x1, #0x90]   /* restore d12, d13 */
    ldp     d14, d15, [x1, #0xa0]   /* restore d14, d15 */
    br      x17                     /* go on where "to" stopped */
    .cfi_endproc
    .size   torva_switch, .-torva_switch

    .globl  torva_resume
    .hidden torva_resume
    .type   torva_resume, %function
    .p2align 4
torva_resume:
    .cfi_startproc
    mov     x9, x0                  /* x9 = to */
    mov     x0, x1                  /* x0 = value, handed to the resumed side */
    mov     x1, x9                  /* x1 = to, as the loader expects */
    b       .Lload                  /* load "to" and go on there */
    .cfi_endproc
    .size   torva_resume, .-torva_resume

/*
 * The first frame of a fresh stack. switch_prepare sets sp to the 16-byte aligned
 * top, x19 to the entry routine, x20 to the routine for an entry that returns; the
 * loader put the value in x0. Unwinders stop here: the return address is undefined.
 */
    .globl  torva_switch_trampoline
    .hidden torva_switch_trampoline
    .type   torva_switch_trampoline, %function
    .p2align 4
torva_switch_trampoline:
    .cfi_startproc
    .cfi_undefined x30
    mov     x29, xzr                /* no frame above this one */
    mov     x30, xzr                /* and no return address */
    blr     x19                     /* entry(value) */
    blr     x20                     /* the entry returned: end the way it must */
    brk     #0                      /* on_return never returns */
    .cfi_endproc
    .size   torva_switch_trampoline, .-torva_switch_trampoline

    .section .note.GNU-stack,"",@progbits
