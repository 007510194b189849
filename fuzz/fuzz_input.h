// Splitting a fuzz input into the parts a target needs: a 16-bit number from the first two
// bytes (little-endian), then NUL-separated texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzInput {
  uint16_t number = 0;
  std::vector<std::string> texts;  // at least one, none holding a NUL
};

inline FuzzInput split_fuzz_input(const uint8_t* data, std::size_t size) {
  FuzzInput input;
  std::size_t i = 0;
  if (size >= 2) {
    input.number = uint16_t(data[0] | (data[1] << 8));
    i = 2;
  }
  input.texts.emplace_back();
  for (; i < size; ++i) {
    if (data[i] == 0) {
      input.texts.emplace_back();
    } else {
      input.texts.back() += char(data[i]);
    }
  }
  return input;
}
