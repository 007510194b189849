// Expansion and wrapping of a realistic form: an 8 KiB text laid out in lines of at most 74
// columns, with 60 references to 20 macros, wrapped to 74 columns. Their anchors: expansion
// against the floor of one memmove of the whole text per replacement, wrapping against a
// plain copy of the text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/anchor_reporter.h"
#include "forms/text_wrap.h"
#include "macro/macro_table.h"

namespace {

// Times expand_text and wrap_text on one generated form, each beside a benchmark that does only
// memory copying. A single Fixture, built on first use, holds the form, the filled macro table,
// the expanded text and one work buffer that every benchmark overwrites. Each timed iteration
// therefore starts by copying its input into that buffer, as its anchor does too. main touches the
// fixture before the benchmarks run, which keeps its construction out of the timings.
constexpr std::size_t kFormSize = 8192;
constexpr int kReferences = 60;
constexpr int kMacros = 20;
constexpr uint16_t kWidth = 74;
constexpr uint16_t kLimit = 16384;

// Paired with kValues by index, so both lists must keep the same order and hold kMacros entries; a
// shorter list would leave null pointers at its end.
const char* const kNames[kMacros] = {
    "TOUSERID", "TOREALNAME", "TOCITY", "TOSTATE", "TOPHONE", "FROMUSERID", "FROMREALNAME",
    "FROMCITY", "DATE", "TIME", "ITEM", "PRICE", "ORDER", "DUEDATE", "ACCOUNT", "BALANCE",
    "CLUB", "EVENT", "PLACE", "SIGNOFF"};
const char* const kValues[kMacros] = {
    "Fred Smith", "Frederick Montgomery Smith", "Springfield", "Oregon", "555-0134",
    "Sysop", "Jane Q. Operator", "Portland", "12/22/26", "13:45", "a box of floppy disks",
    "$12.50", "A-20417", "01/15/27", "88213", "$104.75", "the Tuesday Night Users Group",
    "our winter meeting", "the community hall on Main Street", "Yours sincerely"};

// The form: paragraphs of words in lines of at most 74 columns, a reference every ~136 bytes.
std::string make_form() {
  static const char* const kWords[] = {"thank", "you", "for", "your", "letter", "about", "the",
                                       "order", "we", "will", "send", "it", "soon", "and",
                                       "hope", "that", "all", "is", "well", "with"};
  std::string form;
  std::size_t line = 0;
  int word = 0;
  int references = 0;
  const std::size_t step = kFormSize / kReferences;
  // The step is 8192 / 60 = 136, so references fall due at 68, 204 and so on up to 68 + 59 * 136 =
  // 8092, below the 8112 where the loop stops: all 60 get in, three per macro.
  std::size_t next_reference = step / 2;
  while (form.size() < kFormSize - 80) {
    std::string token;
    if (references < kReferences && form.size() >= next_reference) {
      token = std::string("@@") + kNames[references % kMacros];
      ++references;
      next_reference += step;
    } else {
      token = kWords[word++ % 20];
    }
    // The 1 is the joining space: at column 69 a four-letter word still fits (74), a five-letter
    // one starts a new line.
    if (line + 1 + token.size() > kWidth) {
      form += (word % 7 == 0) ? "\r\r" : "\r";
      line = 0;
    } else if (line > 0) {
      form += ' ';
      ++line;
    }
    form += token;
    line += token.size();
  }
  // The loop's margin of 80 exceeds any last token with its break, so this unsigned subtraction
  // cannot wrap. With the final return the text is 8191 bytes, 8192 with its terminator.
  form.append(kFormSize - 2 - form.size(), '-');
  form += '\r';
  return form;
}

struct Fixture {
  std::string form = make_form();
  MacroTable* table = create_macro_table();
  std::vector<char> buffer = std::vector<char>(kLimit + 1024);
  std::string expanded;
  Fixture() {
    for (int i = 0; i < kMacros; ++i) set_macro(table, kNames[i], kValues[i]);
    std::memcpy(buffer.data(), form.c_str(), form.size() + 1);
    if (expand_text(table, buffer.data(), kLimit) != 1) std::abort();
    // Kept apart because the buffer is reused; this is the input of the wrapping pair.
    expanded = buffer.data();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ExpandForm(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::memcpy(f.buffer.data(), f.form.c_str(), f.form.size() + 1);
    benchmark::DoNotOptimize(expand_text(f.table, f.buffer.data(), kLimit));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.form.size()));
}

void BM_MemmoveFloor(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::memcpy(f.buffer.data(), f.form.c_str(), f.form.size() + 1);
    for (int i = 0; i < kReferences; ++i) {
      // Shifts the text up one byte from offsets 0 to 7 in turn; the furthest byte written stays
      // well inside the buffer.
      std::memmove(f.buffer.data() + 1 + (i & 7), f.buffer.data() + (i & 7), f.form.size());
      benchmark::ClobberMemory();
    }
  }
  // Counts the form once, not the 60 moves, so the rate compares directly with BM_ExpandForm.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.form.size()));
}

void BM_WrapForm(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::memcpy(f.buffer.data(), f.expanded.c_str(), f.expanded.size() + 1);
    wrap_text(f.buffer.data(), kWidth);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.expanded.size()));
}

void BM_CopyOnly(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::memcpy(f.buffer.data(), f.expanded.c_str(), f.expanded.size() + 1);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.expanded.size()));
}

BENCHMARK(BM_ExpandForm);
BENCHMARK(BM_MemmoveFloor);
BENCHMARK(BM_WrapForm);
BENCHMARK(BM_CopyOnly);

}  // namespace

int main(int argc, char** argv) {
  std::printf("form: %zu bytes, %d references to %d macros, width %u\n", fixture().form.size(), kReferences, kMacros,
              unsigned(kWidth));
  // These strings must match the registered function names, each benchmark followed by its anchor.
  return bench::run_with_anchors(argc, argv,
                                 {{"BM_ExpandForm", "BM_MemmoveFloor", "at most 3"}, {"BM_WrapForm", "BM_CopyOnly"}});
}
