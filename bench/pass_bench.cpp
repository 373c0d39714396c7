// The registration pass on realistic and large TOOLS.INI files. Besides the timings it checks
// the targets: the scan grows linearly with the entries it visits, a read of an unchanged file
// costs the same whatever its size, and a run on a 4 MB file stays under 32 MB. A missed target
// makes the exit code 1.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "app/run.h"
#include "registration/registration.h"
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
    if (!registration::RegisterWithToolchain(&error)) state.SkipWithError(error.c_str());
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

// A key read again from a file that has not changed since it was parsed.
void BM_ReadUnchanged(benchmark::State& state) {
  WriteFile("TOOLS.INI", state.range(0) == 0 ? RealisticFile() : LargeFile());
  benchmark::DoNotOptimize(toolsini::ReadToolsEntry(u"C51", u"TDRV3"));
  for (auto _ : state) benchmark::DoNotOptimize(toolsini::ReadToolsEntry(u"C51", u"TDRV3"));
}
BENCHMARK(BM_ReadUnchanged)->Arg(0)->Arg(1)->ArgNames({"large"})->Unit(benchmark::kMicrosecond);

// Peak resident memory of the shipped binary on a 4 MB file, in MB.
void BM_BinaryPeakMemory4M(benchmark::State& state) {
  const std::string file = LargeFile();
  double peak_mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WriteFile("TOOLS.INI", file);
    state.ResumeTiming();
    const pid_t pid = fork();
    if (pid == 0) {
      execl(QVREG_BINARY, QVREG_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("qvreg failed");
    peak_mb = std::max(peak_mb, static_cast<double>(usage.ru_maxrss) / 1024.0);
  }
  state.counters["peak_mb"] = peak_mb;
  state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_BinaryPeakMemory4M)->Iterations(3)->Unit(benchmark::kMillisecond);

// Keeps what the targets need while printing as usual.
class TargetReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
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
      std::printf("%-60s %10.2f (limit %.0f) %s\n", what, figure, limit,
                  !measured ? "NOT MEASURED"
                  : met     ? "met"
                            : "MISSED");
      ok = ok && met;
    };
    const auto time = [this](const char* name) {
      const auto found = seconds_.find(name);
      return found == seconds_.end() ? -1.0 : found->second;
    };
    const double small = time("BM_PassEntries/1000");
    const double large = time("BM_PassEntries/10000");
    verdict("pass on 10,000 entries / pass on 1,000 entries", small > 0 ? large / small : 0, 15,
            small > 0 && large > 0);
    const double read_small = time("BM_ReadUnchanged/large:0");
    const double read_large = time("BM_ReadUnchanged/large:1");
    verdict("read of unchanged 4 MB file / read of unchanged 4 KB file",
            read_small > 0 ? read_large / read_small : 0, 3, read_small > 0 && read_large > 0);
    const auto peak = counters_.find("BM_BinaryPeakMemory4M/iterations:3:peak_mb");
    verdict("peak memory of a run on a 4 MB file, MB", peak == counters_.end() ? 0 : peak->second,
            32, peak != counters_.end());
    return ok;
  }

 private:
  std::map<std::string, double> seconds_;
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
