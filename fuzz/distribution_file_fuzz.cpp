// Any bytes as a distribution file, and as a typed list name: reading, field and cost
// parsing and the trims never overrun the 100-byte distribution line, and the lines read
// hold neither a line end nor more than 99 characters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "forms/distribution_file.h"
#include "forms/send_bulk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  FILE* stream = fmemopen(bytes.data(), bytes.size(), "r");
  if (stream == nullptr) return 0;
  char line[kDistributionLineSize];
  int number = 0;
  while (read_distribution_line(stream, line) != 0) {
    std::size_t length = std::strlen(line);
    if (length > kDistributionLineSize - 1 || std::strchr(line, '\n') != nullptr ||
        std::strchr(line, '\r') != nullptr) {
      std::abort();
    }
    if (++number <= 2) {
      if (char* field = distribution_field(line)) (void)distribution_cost(field);
    } else {
      trim_non_alnum_tail(line);
      if (line[0] == '\0' && length > 0) std::abort();
    }
  }
  std::fclose(stream);

  std::string name = bytes.substr(0, 256);
  name.resize(std::strlen(name.c_str()));
  char file_name[300];
  if (distribution_name_acceptable(name.c_str()) != 0 &&
      distribution_file_name(name.c_str(), file_name, sizeof file_name) != 0) {
    if (file_name[0] == '/' || file_name[0] == '\\' || std::strstr(file_name, ":") != nullptr) {
      std::abort();
    }
  }
  return 0;
}
