// Stack mappings, the guard-page handler and the high-water scan.
#include "runtime/dialogue_stacks.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/host_api.h"
#include "runtime/dialogue_state.h"

namespace runtime {

namespace {

constexpr std::size_t kAltStackSize = 64 * 1024;
// The action found when the handler was installed; on_segv puts it back for faults outside the
// guard pages.
struct sigaction g_previous_segv;
bool g_handler_installed = false;

// Reads errno, so it must follow the failed call directly, before another call can change it.
[[noreturn]] void fatal_mapping() { host_fatal("DOSALLOCSEG ERROR %u!", unsigned(errno)); }

// The channel whose guard page holds `address`, or -1.
int channel_of_guard(uintptr_t address) {
  const Runtime& rt = g_runtime;
  if (rt.contexts == nullptr) return -1;
  const uintptr_t page = page_size();
  // A guard page is the page just below a stack's base: with 4096-byte pages and base 0x10000,
  // addresses 0xF000 to 0xFFFF match.
  for (int i = 0; i < rt.channel_count; ++i) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(rt.contexts[i].stack);
    if (base != 0 && address >= base - page && address < base) return i;
  }
  return -1;
}

// Async-signal-safe: only write(2), sigaction(2) and abort().
void on_segv(int signal, siginfo_t* info, void* ucontext) {
  (void)signal, (void)ucontext;
  const int channel = channel_of_guard(reinterpret_cast<uintptr_t>(info->si_addr));
  if (channel < 0) {
    // Not an overflow of ours: put the earlier action back; the faulting instruction
    // runs again and meets it.
    sigaction(SIGSEGV, &g_previous_segv, nullptr);
    return;
  }
  // The prefix is 35 characters; five digits, the most a 16-bit channel number needs, and the
  // newline bring it to 41 of the 64 bytes.
  char text[64] = "dialogue stack overflow on channel ";
  std::size_t length = std::strlen(text);
  char digits[12];
  int count = 0;
  unsigned value = unsigned(channel);
  // Digits come out lowest first, so channel 12 is stored as "21" and copied backwards; the
  // do-while makes channel 0 print "0".
  do {
    digits[count++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) text[length++] = digits[--count];
  text[length++] = '\n';
  ssize_t ignored = write(STDERR_FILENO, text, length);
  (void)ignored;
  abort();
}

}  // namespace

std::size_t page_size() {
  static const std::size_t size = std::size_t(sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t stack_size_for(std::size_t requested) {
  if (requested == 0) requested = kDefaultStackSize;
  const std::size_t page = page_size();
  // With 4096-byte pages, 10000 becomes 12288, while 65536 stays as it is.
  return (requested + page - 1) / page * page;
}

uint8_t* map_stack(std::size_t size) {
  const std::size_t page = page_size();
  // The guard is the lowest page of the block because the stack grows downwards.
  void* block = mmap(nullptr, page + size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (block == MAP_FAILED) fatal_mapping();
  if (mprotect(block, page, PROT_NONE) != 0) fatal_mapping();
  uint8_t* base = static_cast<uint8_t*>(block) + page;
  // Small stacks gain nothing from huge pages, and one would make the whole stack resident.
  madvise(base, size, MADV_NOHUGEPAGE);
  return base;
}

void* map_zeroed(std::size_t bytes) {
  // mmap rejects a length of zero, so a board without channels still asks for one byte.
  void* block = mmap(nullptr, bytes == 0 ? 1 : bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) fatal_mapping();
  return block;
}

void install_overflow_handler() {
  if (g_handler_installed) return;
  stack_t current;
  // An alternate signal stack that is already in place is kept.
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t alternate{};
    alternate.ss_sp = map_zeroed(kAltStackSize);
    alternate.ss_size = kAltStackSize;
    sigaltstack(&alternate, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = on_segv;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &g_previous_segv);
  g_handler_installed = true;
}

// Reads stack memory below live frames, which the sanitizer would count as an error.
__attribute__((no_sanitize("address"))) std::size_t stack_high_water(const uint8_t* stack_base,
                                                                     std::size_t size) {
  const std::size_t page = page_size();
  const std::size_t pages = size / page;
  // mincore fills one byte per page, so the stack is examined in batches of up to 64 pages; a 64
  // KiB stack of 4 KiB pages takes one call.
  unsigned char resident[64];
  for (std::size_t first = 0; first < pages; first += sizeof resident) {
    const std::size_t count = pages - first < sizeof resident ? pages - first : sizeof resident;
    if (mincore(const_cast<uint8_t*>(stack_base + first * page), count * page, resident) != 0) {
      return 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
      // Pages that are not resident are skipped without being read, since reading would fault them
      // in.
      if ((resident[i] & 1) == 0) continue;
      const uint8_t* p = stack_base + (first + i) * page;
      const uint8_t* end = stack_base + size;
      while (p < end && *p == 0) ++p;
      // If the first non-zero byte of a 65536-byte stack is at offset 57500, the result is 8036. A
      // byte written as zero looks untouched.
      return std::size_t(end - p);
    }
  }
  return 0;
}

}  // namespace runtime
