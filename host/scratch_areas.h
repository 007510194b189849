// The channels' scratch areas, each on pages of its own in one reservation of address
// space. A page costs memory only once a dialogue writes to it, and an area is zeroed by
// giving its pages back, so a dialogue waiting at a menu that has not used its area costs
// nothing for it, and one that read a short record costs the pages that record reached.
//
// Guarantees: an area reads as zeroes until written and again after zero(); areas do not
// overlap; when the address space cannot be reserved, each area is a zeroed block of the
// heap instead, at the same cost as before.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace host::core {

class ScratchAreas {
 public:
  ScratchAreas() = default;
  ScratchAreas(ScratchAreas&& other) noexcept { swap(other); }
  ScratchAreas& operator=(ScratchAreas&& other) noexcept {
    release();
    swap(other);
    return *this;
  }
  ~ScratchAreas() { release(); }

  // Channel's area of size bytes among count channels; every area is dropped and made
  // anew, zeroed, when count or size differs from the last call's.
  char* area(std::size_t channel, std::size_t count, std::size_t size);
  // Zero channel's area, if it has one.
  void zero(std::size_t channel);
  // Drop every area: the next use makes them anew, zeroed.
  void release();

 private:
  void swap(ScratchAreas& other) noexcept;

  char* base_ = nullptr;
  std::size_t bytes_ = 0;   // of the reservation
  std::size_t count_ = 0;
  std::size_t size_ = 0;
  std::size_t stride_ = 0;   // size_ rounded up to whole pages
  std::vector<std::unique_ptr<char[]>> heap_;   // when nothing could be reserved
};

}  // namespace host::core
