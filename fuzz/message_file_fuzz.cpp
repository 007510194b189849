// Any bytes as a message source and as a compiled message file. What the loader accepts is
// safe to print: every conversion lies inside its text, in order, is one of %s %d %i %u %c
// %ld %li %lu %% with flags "-+ #0" and a width and precision of at most three digits (so
// never %n and never an unbounded width); an accepted source compiles to a file that reads
// back to the same messages and options; an accepted compiled file re-encodes to a file
// that reads back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/message_compiler.h"

namespace {

namespace m = host::messages;

void check_conversions(std::string_view text) {
  std::vector<m::Conversion> conversions;
  std::string error;
  if (!m::parse_conversions(text, &conversions, &error)) std::abort();
  std::size_t after_previous = 0;
  for (const m::Conversion& c : conversions) {
    if (c.begin < after_previous || c.begin >= c.end || c.end > text.size()) std::abort();
    if (text[c.begin] != '%') std::abort();
    // Flags, then at most three width digits, then at most three precision digits.
    std::string_view rest = c.flags;
    while (!rest.empty() && std::strchr("-+ #0", rest.front()) != nullptr) rest.remove_prefix(1);
    const std::size_t dot = rest.find('.');
    const std::string_view width = rest.substr(0, dot);
    const std::string_view precision = dot == std::string_view::npos ? "" : rest.substr(dot + 1);
    for (std::string_view digits : {width, precision}) {
      if (digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        std::abort();
      }
    }
    if (std::strchr("sdiuc%", c.letter) == nullptr || c.letter == 0) std::abort();
    // The widest thing one conversion can print is bounded by its width.
    const std::string format = "%" + c.flags + "lld";
    if (c.kind != m::Conversion::kPercent && std::snprintf(nullptr, 0, format.c_str(), -1LL) > 1100) {
      std::abort();
    }
    after_previous = c.end;
  }
}

void check_set(const m::MessageSet& set) {
  for (const auto& [number, text] : set.messages) {
    if (number < 0 || number > 32767) std::abort();
    check_conversions(text);
  }
  for (const auto& [number, option] : set.options) {
    if (number < 0 || number > 32767 || std::strchr("ctl", option.type) == nullptr) std::abort();
  }
}

bool same(const m::MessageSet& a, const m::MessageSet& b) {
  if (a.messages != b.messages || a.options.size() != b.options.size()) return false;
  for (auto i = a.options.begin(), j = b.options.begin(); i != a.options.end(); ++i, ++j) {
    if (i->first != j->first || i->second.type != j->second.type ||
        i->second.value != j->second.value) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;

  m::MessageSet source_set;
  if (m::parse_source(bytes, &source_set, &error)) {
    check_set(source_set);
    m::MessageSet back;
    if (!m::decode_compiled(m::encode_compiled(source_set), &back, &error)) std::abort();
    if (!same(source_set, back)) std::abort();
  } else if (error.rfind("line ", 0) != 0) {
    std::abort();  // a refused source always names the line at fault
  }

  m::MessageSet compiled_set;
  if (m::decode_compiled(bytes, &compiled_set, &error)) {
    check_set(compiled_set);
    m::MessageSet back;
    if (!m::decode_compiled(m::encode_compiled(compiled_set), &back, &error)) std::abort();
    if (!same(compiled_set, back)) std::abort();
  }
  return 0;
}
