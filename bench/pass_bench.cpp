// The registration pass on realistic and large TOOLS.INI files. Besides the timings it checks
// the targets, each a whole qvreg process held against a C program that does the least a durable
// change needs (read once, temporary, write, flush, rename, flush the folder), the two run in
// turn on the same file: at most 1.15 times that on a realistic 4 KB file, 2 times on 10,000
// entries before the gap, 3 times with 1,000 stale entries to blank; and peak memory. A missed
// target makes the exit code 1.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/run.h"
#include "registration/registration.h"
#include "toolsini/platform_check.h"
#include "toolsini/tools_ini.h"

namespace {

std::string g_folder;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A TOOLS.INI as an IDE installation with a few toolchains leaves it, about 4 KB.
std::string RealisticFile() {
  std::ifstream in(QVREG_REALISTIC_FIXTURE, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// IDE drivers TDRV0 .. TDRV<entries - 1>, then the gap where the maker's entry goes.
std::string EntriesFile(int entries) {
  std::string f = "[UV2]\r\nCDB0=UV4\\C51.CDB(\"Generic 8051 Devices\")\r\n\r\n[C51]\r\n";
  for (int i = 0; i < entries; ++i) {
    f += "TDRV" + std::to_string(i) + "=BIN\\DRIVER" + std::to_string(i) + ".DLL (\"Driver\")\r\n";
  }
  return f;
}

// About 4 MB: many sections of the IDE's kind, and the two the pass edits.
std::string LargeFile() {
  std::string f = RealisticFile();
  for (int section = 0; f.size() < (4u << 20); ++section) {
    f += "\r\n[PACK" + std::to_string(section) + "]\r\n";
    for (int key = 0; key < 40; ++key) {
      f += "ITEM" + std::to_string(key) + "=PACK\\Vendor\\Device" + std::to_string(key) +
           "\\Files(\"A description of a device support file\")\r\n";
    }
  }
  return f;
}

void RunPass(benchmark::State& state, const std::string& file, int visited) {
  for (auto _ : state) {
    state.PauseTiming();
    WriteFile("TOOLS.INI", file);
    state.ResumeTiming();
    std::string error;
    if (!toolsini::UpdateToolsIni(registration::RegisterWithToolchain, &error)) {
      state.SkipWithError(error.c_str());
    }
  }
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.counters["entries"] = visited;
}

void BM_PassRealistic4K(benchmark::State& state) { RunPass(state, RealisticFile(), 6); }
BENCHMARK(BM_PassRealistic4K)->Unit(benchmark::kMicrosecond);

void BM_PassEntries(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  RunPass(state, EntriesFile(entries), entries);
}
BENCHMARK(BM_PassEntries)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The Windows build's checks against the platform's listings, on the listings of 10,000 entries
// before the gap and after the pass: every read held against the old file's, and the new file's
// against the old one's and the two writes. The listings are tables here; under Wine each is one
// call of the platform's per section, and these comparisons come on top.
class TableListing : public toolsini::ProfileListing {
 public:
  explicit TableListing(std::vector<std::pair<toolsini::Text, std::vector<toolsini::Text>>> file)
      : file_(std::move(file)) {
    for (const auto& [name, lines] : file_) {
      names_.push_back(name);
      lines_.emplace_back(lines.begin(), lines.end());
    }
  }
  const std::vector<toolsini::TextView>& Names() override { return names_; }
  const std::vector<toolsini::TextView>& Lines(toolsini::TextView section) override {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == section) return lines_[i];
    }
    return none_;
  }

 private:
  std::vector<std::pair<toolsini::Text, std::vector<toolsini::Text>>> file_;
  std::vector<toolsini::TextView> names_;
  std::vector<std::vector<toolsini::TextView>> lines_;
  const std::vector<toolsini::TextView> none_;
};

void BM_PlatformCheckEntries10000(benchmark::State& state) {
  using toolsini::FromUtf8;
  using toolsini::Text;
  const Text database = u"UV4\\C51.CDB(\"Generic 8051 Devices\")";
  const Text ours_database = u"C51\\Quorvine\\CDB\\QV.CDB(\"Quorvine MCU Database\")";
  const Text ours_driver = u"Quorvine\\BIN\\QV-PROBE.dll(\"QV-PROBE Driver\")";
  std::vector<Text> drivers, values;
  toolsini::ReadLog reads;
  for (int i = 0; i < 10000; ++i) {
    values.push_back(FromUtf8("BIN\\DRIVER" + std::to_string(i) + ".DLL (\"Driver\")"));
    drivers.push_back(FromUtf8("TDRV" + std::to_string(i) + "=") + values.back());
  }
  for (int i = 0; i < 10000; ++i) {
    reads.Add(u"C51", FromUtf8("TDRV" + std::to_string(i)), u"", 260, values[i]);
  }
  reads.Add(u"C51", u"TDRV10000", u"", 260, u"");
  std::vector<Text> drivers_after = drivers;
  drivers_after.push_back(u"TDRV10000=" + ours_driver);
  TableListing before({{u"UV2", {u"CDB0=" + database}}, {u"C51", drivers}});
  TableListing after(
      {{u"UV2", {u"CDB0=" + database, u"CDB1=" + ours_database}}, {u"C51", drivers_after}});
  const std::vector<toolsini::MadeWrite> writes = {{u"UV2", u"CDB1", ours_database},
                                                   {u"C51", u"TDRV10000", ours_driver}};
  for (auto _ : state) {
    std::string why;
    if (!toolsini::ReadsAgree(before, reads, &why) ||
        !toolsini::WritesAgree(before, after, writes, &why)) {
      state.SkipWithError(why.c_str());
    }
  }
}
BENCHMARK(BM_PlatformCheckEntries10000)->Unit(benchmark::kMillisecond);

// IDE drivers, then `stale` entries of the maker's older drivers, which the pass blanks.
std::string StaleFile(int stale) {
  std::string f = "[UV2]\r\nCDB0=UV4\\C51.CDB(\"Generic 8051 Devices\")\r\n\r\n[C51]\r\n";
  f += "TDRV0=BIN\\MON51.DLL (\"Monitor-51 Driver\")\r\n";
  for (int i = 1; i <= stale; ++i) {
    f += "TDRV" + std::to_string(i) + "=BIN\\QV-OLD" + std::to_string(i) + ".dll(\"Old\")\r\n";
  }
  return f;
}

struct ProcessRun {
  double seconds;
  double peak_mb;
};

ProcessRun RunProcess(const char* binary) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl(binary, binary, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, 0};
  return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// qvreg and the baseline in turn on the same file, so that both meet the same disk and load;
// enough pairs that the medians hold still against the spread of the flushes.
void PairedWithBaseline(benchmark::State& state, const std::string& file) {
  std::vector<double> qvreg, baseline;
  for (auto _ : state) {
    for (const bool ours : {false, true}) {
      state.PauseTiming();
      WriteFile("TOOLS.INI", file);
      sync();
      state.ResumeTiming();
      const ProcessRun run = RunProcess(ours ? QVREG_BINARY : QVREG_BASELINE);
      if (run.seconds < 0) state.SkipWithError(ours ? "qvreg failed" : "the baseline failed");
      (ours ? qvreg : baseline).push_back(run.seconds);
    }
  }
  state.counters["qvreg_ms"] = Median(qvreg) * 1e3;
  state.counters["baseline_ms"] = Median(baseline) * 1e3;
  state.counters["ratio"] = Median(qvreg) / Median(baseline);
  state.counters["file_bytes"] = static_cast<double>(file.size());
}

void BM_ProcessRealistic4K(benchmark::State& state) { PairedWithBaseline(state, RealisticFile()); }
BENCHMARK(BM_ProcessRealistic4K)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_ProcessEntries10000(benchmark::State& state) {
  PairedWithBaseline(state, EntriesFile(10000));
}
BENCHMARK(BM_ProcessEntries10000)->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_ProcessStale1000(benchmark::State& state) { PairedWithBaseline(state, StaleFile(1000)); }
BENCHMARK(BM_ProcessStale1000)->Iterations(60)->Unit(benchmark::kMillisecond);

// Peak resident memory of the shipped binary, in MB, on `file`.
void PeakMemory(benchmark::State& state, const std::string& file) {
  double peak_mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WriteFile("TOOLS.INI", file);
    state.ResumeTiming();
    const ProcessRun run = RunProcess(QVREG_BINARY);
    if (run.seconds < 0) state.SkipWithError("qvreg failed");
    peak_mb = std::max(peak_mb, run.peak_mb);
  }
  state.counters["peak_mb"] = peak_mb;
  state.counters["file_mb"] = static_cast<double>(file.size()) / (1 << 20);
}

void BM_PeakMemoryRealistic4M(benchmark::State& state) { PeakMemory(state, LargeFile()); }
BENCHMARK(BM_PeakMemoryRealistic4M)->Iterations(3)->Unit(benchmark::kMillisecond);

// The worst case for an index of lines: 16 MB of two-byte lines inside a section the pass reads.
void BM_PeakMemoryShortLines16M(benchmark::State& state) {
  std::string file = "[C51]\n";
  while (file.size() < (16u << 20)) file += "a\n";
  PeakMemory(state, file);
}
BENCHMARK(BM_PeakMemoryShortLines16M)->Iterations(2)->Unit(benchmark::kMillisecond);

// Keeps what the targets need while printing as usual.
class TargetReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      for (const auto& [name, counter] : run.counters) {
        counters_[run.benchmark_name() + ":" + name] = counter.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints each target with its figure; false when one is missed.
  bool Check() const {
    bool ok = true;
    const auto verdict = [&ok](const char* what, double figure, double limit, bool measured) {
      const bool met = measured && figure <= limit;
      std::printf("%-60s %10.2f (limit %.2f) %s\n", what, figure, limit,
                  !measured ? "NOT MEASURED"
                  : met     ? "met"
                            : "MISSED");
      ok = ok && met;
    };
    const auto counter = [this](const std::string& name) {
      const auto found = counters_.find(name);
      return found == counters_.end() ? -1.0 : found->second;
    };
    const auto ratio = [&](const char* what, const std::string& name, double limit) {
      const double figure = counter(name + ":ratio");
      verdict(what, figure, limit, figure > 0);
    };
    ratio("qvreg / baseline, realistic 4 KB file", "BM_ProcessRealistic4K/iterations:200", 1.15);
    ratio("qvreg / baseline, 10,000 entries before the gap", "BM_ProcessEntries10000/iterations:60",
          2);
    ratio("qvreg / baseline, 1,000 stale entries to blank", "BM_ProcessStale1000/iterations:60", 3);
    const double realistic = counter("BM_PeakMemoryRealistic4M/iterations:3:peak_mb");
    verdict("peak memory on a realistic 4 MB file, MB", realistic, 24, realistic > 0);
    const double short_lines = counter("BM_PeakMemoryShortLines16M/iterations:2:peak_mb");
    const double short_mb = counter("BM_PeakMemoryShortLines16M/iterations:2:file_mb");
    verdict("peak memory on 16 MB of 2-byte lines, MB (4 x file + 16)", short_lines,
            4 * short_mb + 16, short_lines > 0);
    return ok;
  }

 private:
  std::map<std::string, double> counters_;
};

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/qvreg-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) return 2;
  g_folder = pattern;
  benchmark::Initialize(&argc, argv);
  TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const bool met = reporter.Check();
  std::system(("rm -rf '" + g_folder + "'").c_str());
  return met ? 0 : 1;
}
