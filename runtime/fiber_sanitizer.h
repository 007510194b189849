// Telling AddressSanitizer about dialogue stacks.
//
// In the sanitized build (TORVA_ASAN) every switch between the host's stack and a
// dialogue stack is announced before it happens and confirmed after it lands, so the
// sanitizer tracks the stack really in use and reports no false stack errors. In
// other builds these calls compile to nothing.
#pragma once

#include <cstddef>

#if defined(TORVA_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace runtime {

// Before switching to the stack [bottom, bottom + size). fake_stack_save keeps the
// leaving side's fake stack; nullptr says the leaving side never runs again.
inline void fiber_switch_start(void** fake_stack_save, const void* bottom, std::size_t size) {
#if defined(TORVA_ASAN)
  __sanitizer_start_switch_fiber(fake_stack_save, bottom, size);
#else
  (void)fake_stack_save, (void)bottom, (void)size;
#endif
}

// Right after landing on a stack: fake_stack is what this side saved when it left
// (nullptr on a fresh stack); the stack just left is reported in *bottom_old, *size_old.
inline void fiber_switch_finish(void* fake_stack, const void** bottom_old, std::size_t* size_old) {
#if defined(TORVA_ASAN)
  __sanitizer_finish_switch_fiber(fake_stack, bottom_old, size_old);
#else
  (void)fake_stack, (void)bottom_old, (void)size_old;
#endif
}

// A stack about to hold a fresh dialogue: forget the poisoning an abandoned one left.
inline void fiber_stack_reset(void* bottom, std::size_t size) {
#if defined(TORVA_ASAN)
  __asan_unpoison_memory_region(bottom, size);
#else
  (void)bottom, (void)size;
#endif
}

}  // namespace runtime
