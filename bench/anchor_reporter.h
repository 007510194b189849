// What every Google Benchmark program here prints after its table: each figure beside its
// anchor, the measure of the same machine taken in the same run (a bare loop, a floor, the
// library the figure is held against), and their ratio. A figure is read against its
// anchor, never alone: the machine is shared, and the anchor moves with its load.
//
// A repeated run compares medians (means when only those were asked for). A figure whose
// anchor was filtered out of the run says so instead of standing alone.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct Anchor {
  const char* figure;          // a benchmark's name as the table shows it ("MailDelivery/durable:1")
  const char* anchor;          // the benchmark it is held against
  const char* target = "";     // what the ratio aims at, when there is an aim ("at most 3")
  bool as_rate = false;        // print the ratio of rates (anchor time / figure time) instead of times
};

class AnchorReporter : public benchmark::ConsoleReporter {
 public:
  explicit AnchorReporter(std::vector<Anchor> anchors) : anchors_(std::move(anchors)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const int rank = run.run_type == Run::RT_Iteration                                     ? 1
                       : run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean"   ? 2
                       : run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" ? 3
                                                                                             : 0;
      if (rank == 0 || run.error_occurred) continue;
      const std::string& args = run.run_name.args;
      Seen& seen = seen_[run.run_name.function_name + (args.empty() ? "" : "/" + args)];
      if (rank < seen.rank) continue;
      seen.rank = rank;
      seen.ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    bool heading = false;
    for (const Anchor& a : anchors_) {
      const auto figure = seen_.find(a.figure);
      if (figure == seen_.end()) continue;
      if (!heading) {
        std::printf("\nbeside its anchor, same run:\n");
        heading = true;
      }
      const auto anchor = seen_.find(a.anchor);
      if (anchor == seen_.end() || anchor->second.ns <= 0 || figure->second.ns <= 0) {
        std::printf("  %s: %s ns; its anchor %s was not run (keep it in the filter)\n", a.figure,
                    shown(figure->second.ns).c_str(), a.anchor);
        continue;
      }
      const double ratio = a.as_rate ? anchor->second.ns / figure->second.ns : figure->second.ns / anchor->second.ns;
      std::printf("  %s %s ns, anchor %s %s ns: %s %.2f%s%s%s\n", a.figure, shown(figure->second.ns).c_str(), a.anchor,
                  shown(anchor->second.ns).c_str(), a.as_rate ? "rate" : "time", ratio, a.as_rate ? " of the anchor's" : "x",
                  *a.target != '\0' ? " (target " : "", *a.target != '\0' ? (std::string(a.target) + ")").c_str() : "");
    }
  }

 private:
  struct Seen {
    int rank = 0;
    double ns = 0;
  };
  static std::string shown(double ns) {
    char text[32];
    std::snprintf(text, sizeof text, ns < 100 ? "%.2f" : "%.0f", ns);
    return text;
  }

  std::vector<Anchor> anchors_;
  std::map<std::string, Seen> seen_;
};

// The whole main of a benchmark program: its flags, its benchmarks, the anchors printed.
inline int run_with_anchors(int argc, char** argv, std::vector<Anchor> anchors) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  AnchorReporter reporter(std::move(anchors));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
