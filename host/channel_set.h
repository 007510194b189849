// A set of channel numbers, kept as a two-level bitmap, for the host's ready sets.
//
// Guarantees:
//  - insert, erase and contains cost a few instructions whatever the size.
//  - next(from) finds the lowest member at or above from by looking at one summary
//    word per 4,096 channels and one word per 64, so walking the members in order
//    costs what the members cost, not the size of the set.
//  - Members are 0 .. size()-1; numbers outside that are never members.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace host::core {

class ChannelSet {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  void resize(std::size_t size) {
    size_ = size;
    words_.assign((size + 63) / 64, 0);
    summary_.assign((words_.size() + 63) / 64, 0);
    count_ = 0;
  }
  std::size_t size() const { return size_; }
  std::size_t count() const { return count_; }
  bool empty() const { return count_ == 0; }

  bool contains(std::size_t i) const {
    return i < size_ && (words_[i / 64] >> (i % 64) & 1u) != 0;
  }
  void insert(std::size_t i) {
    if (i >= size_ || contains(i)) return;
    words_[i / 64] |= uint64_t{1} << (i % 64);
    summary_[i / 4096] |= uint64_t{1} << (i / 64 % 64);
    ++count_;
  }
  void erase(std::size_t i) {
    if (!contains(i)) return;
    uint64_t& w = words_[i / 64];
    w &= ~(uint64_t{1} << (i % 64));
    if (w == 0) summary_[i / 4096] &= ~(uint64_t{1} << (i / 64 % 64));
    --count_;
  }

  // The lowest member >= from, or npos.
  std::size_t next(std::size_t from) const {
    if (from >= size_) return npos;
    std::size_t word = from / 64;
    const uint64_t here = words_[word] & (~uint64_t{0} << (from % 64));
    if (here != 0) return word * 64 + static_cast<std::size_t>(std::countr_zero(here));
    ++word;
    std::size_t group = word / 64;
    if (group >= summary_.size()) return npos;
    uint64_t s = word % 64 == 0 ? summary_[group] : summary_[group] & (~uint64_t{0} << (word % 64));
    for (;;) {
      if (s != 0) {
        const std::size_t w = group * 64 + static_cast<std::size_t>(std::countr_zero(s));
        return w * 64 + static_cast<std::size_t>(std::countr_zero(words_[w]));
      }
      if (++group >= summary_.size()) return npos;
      s = summary_[group];
    }
  }

 private:
  std::size_t size_ = 0;
  std::size_t count_ = 0;
  std::vector<uint64_t> words_;
  std::vector<uint64_t> summary_;
};

}  // namespace host::core
