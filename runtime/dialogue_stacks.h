// The dialogue stacks: one per channel, each with a guard page below it.
//
// Every stack is its own anonymous mapping, taken once at set-up and never freed:
//
//   low address                                                   high address
//   | guard page (PROT_NONE) | stack: stack_size bytes, read/write |
//                            ^ stack_base                         ^ stack_base + size
//
// Guarantees:
//  - Only pages a dialogue touches become resident: nothing is written to a stack at
//    set-up. The kernel's zero fill of fresh pages is the stack's paint, and
//    stack_high_water finds the deepest byte that no longer holds it.
//  - A dialogue that runs past the bottom of its stack faults in the guard page; the
//    handler (on an alternate signal stack, since the faulting stack is unusable)
//    writes "dialogue stack overflow on channel N" to stderr and aborts. A fault
//    anywhere else gets the action that was in place before.
//  - A mapping that fails is fatal: host_fatal("DOSALLOCSEG ERROR %u!", errno).
#pragma once

#include <cstddef>
#include <cstdint>

namespace runtime {

inline constexpr std::size_t kDefaultStackSize =
#if defined(TORVA_ASAN)
    256 * 1024;   // sanitized frames carry redzones and are several times larger
#else
    64 * 1024;
#endif

std::size_t page_size();
// Round a requested stack size up to whole pages (0 gives the default).
std::size_t stack_size_for(std::size_t requested);

// Map a stack of `size` bytes (a multiple of the page size) with its guard page below;
// returns the lowest usable byte. Fatal on failure.
uint8_t* map_stack(std::size_t size);
// Zero-filled memory for the runtime's own records, never freed. Fatal on failure.
void* map_zeroed(std::size_t bytes);

// Install the guard-page handler on an alternate signal stack (once per process; the
// host's one thread is the one that runs dialogues).
void install_overflow_handler();

// Bytes from the top of the stack down to the deepest byte ever written.
std::size_t stack_high_water(const uint8_t* stack_base, std::size_t size);

}  // namespace runtime
