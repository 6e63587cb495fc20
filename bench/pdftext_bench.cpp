// Text-layer recognition of one invoice PDF: extractPDFItems + field extraction, per fixture
// file, beside poppler's pdftotext reading page 1 of the same file in the same run.
//
//   build/ivbk_bench --benchmark_filter=PdfText
//
// Counters: median_ms (ours), pdftotext_ms (median of the peer tool, a process per run, as
// it is used), ratio (ours / pdftotext).
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "timing.h"
#include "parser/pdftext.h"

extern char** environ;

namespace {

using ivbk::bench::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Milliseconds of one `pdftotext -f 1 -l 1 file /dev/null`; negative when it cannot run.
double runPdftotext(const fs::path& pdf) {
  const std::string file = pdf.string();
  const char* argv[] = {"pdftotext", "-q", "-f", "1", "-l", "1", file.c_str(), "/dev/null", nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "pdftotext", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_PdfText(benchmark::State& state, const fs::path& pdf) {
  // Warm the engine (library load and initialisation happen once per process).
  if (!ivbk::parser::extractPDFItems(pdf)) {
    state.SkipWithError("extraction failed");
    return;
  }
  std::vector<double> ours;
  for (auto _ : state) {
    const auto start = Clock::now();
    ivbk::parser::InvoiceData record;
    auto r = ivbk::parser::parsePDFTextLayer(pdf, record);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(record);
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::vector<double> peer;
  for (int i = 0; i < 15; ++i) {
    const double ms = runPdftotext(pdf);
    if (ms >= 0) peer.push_back(ms);
  }
  const double oursMedian = median(ours);
  state.counters["median_ms"] = oursMedian;
  if (!peer.empty()) {
    const double peerMedian = median(peer);
    state.counters["pdftotext_ms"] = peerMedian;
    state.counters["ratio"] = oursMedian / peerMedian;
  }
}

// One benchmark per fixture PDF that has a text layer.
const bool registered = [] {
  const fs::path dir = fs::path(IVBK_FIXTURES_DIR) / "pdf";
  std::vector<fs::path> pdfs;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".pdf") pdfs.push_back(e.path());
  }
  std::sort(pdfs.begin(), pdfs.end());
  for (const auto& pdf : pdfs) {
    benchmark::RegisterBenchmark(("PdfText/" + pdf.stem().string()).c_str(), BM_PdfText, pdf)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
  }
  return true;
}();

}  // namespace
