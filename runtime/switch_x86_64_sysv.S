/*
 * Context switch for x86-64, System V calling convention (ELF).
 *
 * Frame map of a SwitchContext (runtime/switch_context.h mirrors it), one cache line:
 *
 *   offset  size  holds
 *   0x00    8     rsp    stack pointer of the saved code; (rsp) is where it goes on
 *   0x08    8     rbx
 *   0x10    8     rbp
 *   0x18    8     r12    fresh context: the entry routine
 *   0x20    8     r13    fresh context: called if the entry routine returns
 *   0x28    8     r14
 *   0x30    8     r15
 *   0x38    4     mxcsr  SSE control and status
 *   0x3c    2     x87 control word
 *   0x3e    2     padding; size 0x40
 *
 * void* torva_switch(SwitchContext* from  (rdi),
 *                    const SwitchContext* to (rsi),
 *                    void* value (rdx));
 * void  torva_resume(const SwitchContext* to (rdi), void* value (rsi));  never returns
 *
 * Only the callee-saved registers and the floating-point control words are kept:
 * everything else is dead across a call by the calling convention. The point of
 * continuation is the return address the call into torva_switch left on the saved
 * stack, so it is not stored again: resuming loads it, sets rsp as after a return,
 * and jumps there; the switch never uses `ret`. The resumed side finds `value` in rax
 * (its torva_switch returning) and in rdi (a fresh context's entry argument).
 * No system call, no allocation, no stack copy.
 */

    .text

    .globl  torva_switch
    .hidden torva_switch
    .type   torva_switch, @function
    .p2align 4
torva_switch:
    .cfi_startproc
    stmxcsr 0x38(%rdi)              /* save mxcsr */
    fnstcw  0x3c(%rdi)              /* save the x87 control word */
    movq    0x00(%rsi), %rcx        /* rcx = to's saved stack pointer */
    movq    %rsp, 0x00(%rdi)        /* save rsp; (rsp) = where "from" goes on */
    movq    %rbx, 0x08(%rdi)        /* save rbx */
    movq    %rbp, 0x10(%rdi)        /* save rbp */
    movq    %r12, 0x18(%rdi)        /* save r12 */
    movq    %r13, 0x20(%rdi)        /* save r13 */
    movq    %r14, 0x28(%rdi)        /* save r14 */
    movq    %r15, 0x30(%rdi)        /* save r15 */
    movq    %rdx, %rax              /* rax = value, handed to the resumed side */
.Lload:
    movq    (%rcx), %rdx            /* rdx = where "to" goes on */
    ldmxcsr 0x38(%rsi)              /* restore mxcsr */
    fldcw   0x3c(%rsi)              /* restore the x87 control word */
    movq    0x08(%rsi), %rbx        /* restore rbx */
    movq    0x10(%rsi), %rbp        /* restore rbp */
    movq    0x18(%rsi), %r12        /* restore r12 */
    movq    0x20(%rsi), %r13        /* restore r13 */
    movq    0x28(%rsi), %r14        /* restore r14 */
    movq    0x30(%rsi), %r15        /* restore r15 */
    leaq    8(%rcx), %rsp           /* to's stack, as after its call returned */
    movq    %rax, %rdi              /* value is also a fresh context's entry argument */
    jmpq    *%rdx                   /* go on where "to" stopped */
    .cfi_endproc
    .size   torva_switch, .-torva_switch

    .globl  torva_resume
    .hidden torva_resume
    .type   torva_resume, @function
    .p2align 4
torva_resume:
    .cfi_startproc
    movq    %rsi, %rax              /* rax = value, handed to the resumed side */
    movq    %rdi, %rsi              /* rsi = to, as the loader expects */
    movq    0x00(%rsi), %rcx        /* rcx = to's saved stack pointer */
    jmp     .Lload                  /* load "to" and go on there */
    .cfi_endproc
    .size   torva_resume, .-torva_resume

/*
 * The first frame of a fresh stack. switch_prepare stores this routine's address just
 * below the 16-byte aligned top and the saved rsp pointing at it, so the loader lands
 * here with rsp at the top; r12 holds the entry routine, r13 the routine for an entry
 * that returns, rdi the value. Unwinders stop here: rip is undefined.
 */
    .globl  torva_switch_trampoline
    .hidden torva_switch_trampoline
    .type   torva_switch_trampoline, @function
    .p2align 4
torva_switch_trampoline:
    .cfi_startproc
    .cfi_undefined rip
    xorl    %ebp, %ebp              /* no frame above this one */
    callq   *%r12                   /* entry(value); rsp is 16-byte aligned here */
    callq   *%r13                   /* the entry returned: end the way it must */
    ud2                             /* on_return never returns */
    .cfi_endproc
    .size   torva_switch_trampoline, .-torva_switch_trampoline

    .section .note.GNU-stack,"",@progbits
