// The merged print of 200 invoices, two to a sheet with the summary in front: the time to
// the written PDF, its size against the sources (ratio to the sum of the source files), and
// the peak memory of the main process and of each worker.
#include <sys/resource.h>

#include <algorithm>
#include <fstream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/print.h"
#include "parser/pool.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads /proc/<pid>/status and returns the number after "key:" in MB, or 0 when the file or key is
// missing; "VmHWM:   204800 kB" gives 204800 / 1024 = 200.
double statusMb(const std::string& pid, const std::string& key) {
  std::ifstream in("/proc/" + pid + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0;
}

// Runs once, so the counters describe a single composition.
void BM_MergedPrint(benchmark::State& state) {
  const size_t count = 200;
  ivbk::testing::TempDir lib, out;
  std::vector<fs::path> sources;
  for (const auto& e : fs::directory_iterator(fs::path(IVBK_FIXTURES_DIR) / "pdf")) {
    if (e.path().extension() == ".pdf") sources.push_back(e.path());
  }
  std::sort(sources.begin(), sources.end());
  std::vector<std::string> paths;
  uintmax_t sourceBytes = 0;
  // Cycles through the sorted fixture PDFs until 200 copies exist; the three-digit prefix keeps
  // repeated sources apart, so i = 7 becomes "007-<name>".
  for (size_t i = 0; i < count; ++i) {
    const fs::path to = lib / fmt::format("{:03d}-{}", i, sources[i % sources.size()].filename().string());
    fs::copy_file(sources[i % sources.size()], to);
    sourceBytes += fs::file_size(to);
    paths.push_back(to.string());
  }
  ivbk::app::PrintSummary summary{"2024-01-01 至 2024-12-31", "200", "¥1.00", "¥1.00", "¥1.00", "壹元整", {}, {}};
  // Starts a new summary page every 40 rows, so the 200 rows fill 5 pages of 40.
  for (size_t i = 0; i < count; ++i) {
    if (i % 40 == 0) summary.pages.emplace_back();
    summary.pages.back().push_back({std::to_string(i + 1), "2024-03-15", "24442000000012345678", "深圳市云帆信息技术有限公司",
                                    "电子发票（普通发票）", "¥106.00", ""});
  }
  const ivbk::app::PrintOptions options{2, "A4", true, true, summary};
  ivbk::parser::RecognitionPool pool;
  double seconds = 0, workerPeak = 0;
  uintmax_t outBytes = 0;
  size_t skipped = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // Each invoice's pages come from the pool's printPages, so the page work happens in worker
    // processes, whose memory is read afterwards.
    auto made = ivbk::app::composeInvoicePdf(ivbk::app::FolderGuard(lib.path(), ivbk::app::kOutsideLibrary), paths,
                                             options, out.path(), [&pool](const std::string& p) { return pool.printPages(p); });
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!made) {
      state.SkipWithError(made.error().message.c_str());
      return;
    }
    outBytes = fs::file_size(made->path);
    skipped = made->skipped.size();
    // VmHWM is each worker's own peak resident memory; only the largest across workers is kept.
    for (const auto& w : pool.workers()) workerPeak = std::max(workerPeak, statusMb(std::to_string(w.id), "VmHWM"));
    // Deletes the written PDF once its size has been recorded.
    fs::remove(made->path);
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["invoices"] = static_cast<double>(count);
  state.counters["skipped"] = static_cast<double>(skipped);
  state.counters["seconds"] = seconds;
  state.counters["source_mb"] = sourceBytes / 1048576.0;
  state.counters["output_mb"] = outBytes / 1048576.0;
  // The limit is 1.5 times the sources plus 1 MB; 40 MB of sources allows 61 MB.
  state.counters["output_limit_mb"] = (1.5 * sourceBytes + 1048576.0) / 1048576.0;
  // On Linux, ru_maxrss is in kB, so dividing by 1024 gives MB.
  state.counters["peak_rss_mb"] = u.ru_maxrss / 1024.0;
  state.counters["worker_peak_mb"] = workerPeak;
}
BENCHMARK(BM_MergedPrint)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
