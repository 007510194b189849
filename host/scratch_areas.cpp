// The channels' scratch areas in one reservation (host/scratch_areas.h).
#include "host/scratch_areas.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace host::core {

namespace {

std::size_t page_size() {
  static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

char* ScratchAreas::area(std::size_t channel, std::size_t count, std::size_t size) {
  // Also rejects a count of 0, and returns before the existing areas are touched.
  if (channel >= count || size == 0) return nullptr;
  // Pointers handed out earlier die here, for every channel.
  if (count != count_ || size != size_) {
    release();
    count_ = count;
    size_ = size;
    const std::size_t page = page_size();
    // With 4096-byte pages, a size of 5000 gives a stride of 8192; whole pages let zero() drop one
    // channel's without touching its neighbour's.
    stride_ = (size + page - 1) / page * page;
    void* p = mmap(nullptr, count * stride_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p != MAP_FAILED) {
      base_ = static_cast<char*>(p);
      bytes_ = count * stride_;
    } else {
      // base_ stays null, which is how later calls know to use the heap.
      heap_.resize(count);
    }
  }
  if (base_ != nullptr) return base_ + channel * stride_;
  auto& block = heap_[channel];
  if (!block) block = std::make_unique<char[]>(size_);   // value-initialised: zeroed
  return block.get();
}

void ScratchAreas::zero(std::size_t channel) {
  // After release() count_ is 0, so this also keeps heap_ from being indexed while empty.
  if (channel >= count_) return;
  if (base_ == nullptr) {
    if (heap_[channel]) std::memset(heap_[channel].get(), 0, size_);
    return;
  }
  char* begin = base_ + channel * stride_;
  // Dropped private anonymous pages read as zeroes when next touched.
  if (madvise(begin, stride_, MADV_DONTNEED) != 0) std::memset(begin, 0, size_);
}

void ScratchAreas::swap(ScratchAreas& other) noexcept {
  std::swap(base_, other.base_);
  std::swap(bytes_, other.bytes_);
  std::swap(count_, other.count_);
  std::swap(size_, other.size_);
  std::swap(stride_, other.stride_);
  std::swap(heap_, other.heap_);
}

void ScratchAreas::release() {
  if (base_ != nullptr) munmap(base_, bytes_);
  base_ = nullptr;
  bytes_ = 0;
  // A zero count makes the next valid area() call build everything again.
  count_ = 0;
  size_ = 0;
  stride_ = 0;
  heap_.clear();
}

}  // namespace host::core
