// OFD invoices: ParseFile on each real sample, the SVG preview of its first page (drawn here,
// and as the program asks for it, by a recognition worker) and the PDF of all its pages.
//
//   bench/ofd      (or build/ivbk_bench --benchmark_filter=Ofd)
//
// Counters: median_ms (wall clock) and cpu_ms (median CPU time of the calling thread).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "timing.h"
#include "parser/ofd/ofd.h"
#include "parser/parser.h"
#include "parser/pool.h"

namespace {

using ivbk::bench::median;
using ivbk::bench::threadCpuMs;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kOfdDir = fs::path(IVBK_FIXTURES_DIR) / "ofd";

template <class F>
void timeEach(benchmark::State& state, F&& run) {
  std::vector<double> wall, cpu;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpuStart = threadCpuMs();
    run();
    cpu.push_back(threadCpuMs() - cpuStart);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["median_ms"] = median(wall);
  state.counters["cpu_ms"] = median(cpu);
}

void BM_OfdParseFile(benchmark::State& state, const std::string& name) {
  const std::string path = (kOfdDir / (name + ".ofd")).string();
  const auto first = ivbk::parser::ParseFile(path);
  if (!first.ParseError.empty()) {
    state.SkipWithError(first.ParseError.c_str());
    return;
  }
  state.SetLabel(first.ParseMethod);
  timeEach(state, [&] { benchmark::DoNotOptimize(ivbk::parser::ParseFile(path)); });
}

void BM_OfdSvg(benchmark::State& state, const std::string& name) {
  const fs::path path = kOfdDir / (name + ".ofd");
  const auto first = ivbk::parser::renderOFDPageSvg(path);
  if (!first) {
    state.SkipWithError(first.error().message.c_str());
    return;
  }
  state.counters["svg_kb"] = first->bytes.size() / 1024.0;
  timeEach(state, [&] { benchmark::DoNotOptimize(ivbk::parser::renderOFDPageSvg(path)); });
}

// The preview the detail shows: the request to a warm worker, its drawing and the answer.
void BM_OfdPreviewByWorker(benchmark::State& state, const std::string& name) {
  static ivbk::parser::RecognitionPool pool;
  const std::string path = (kOfdDir / (name + ".ofd")).string();
  if (auto first = pool.runJob(ivbk::parser::WorkerJob::OfdPreview, path); !first) {
    state.SkipWithError(first.error().message.c_str());
    return;
  }
  timeEach(state, [&] { benchmark::DoNotOptimize(pool.runJob(ivbk::parser::WorkerJob::OfdPreview, path)); });
}

// Every page as PDF, in this process; ms_per_page is the median divided by the pages.
void BM_OfdPdf(benchmark::State& state, const std::string& name) {
  const fs::path path = kOfdDir / (name + ".ofd");
  const auto first = ivbk::parser::renderOFDPdf(path);
  if (!first) {
    state.SkipWithError(first.error().message.c_str());
    return;
  }
  auto package = ivbk::parser::ofd::Package::openFile(path);
  auto doc = ivbk::parser::ofd::Document::open(std::move(*package));
  const double pages = doc ? static_cast<double>(doc->pages().size()) : 1;
  state.counters["pdf_kb"] = first->bytes.size() / 1024.0;
  state.counters["pages"] = pages;
  timeEach(state, [&] { benchmark::DoNotOptimize(ivbk::parser::renderOFDPdf(path)); });
  state.counters["ms_per_page"] = state.counters["median_ms"] / pages;
}

const char* const kSamples[] = {
    "easyofd_zhuanpiao_guizhou_00008006", "fapiaoprint_shudian_zhuanpiao_jiangsu_2024",
    "ofdrw_1_ofd_ptfp_2020",              "ofdrw_baiwang_test_2020",
    "ofdrw_nuonuo_xbrl_2022",             "ofdrw_shudian_2024",
    "ofdrw_test_5pages_2020",             "ofdrw_test_sample_2020",
    "ofdrw_wuhan_metro_redacted",
};

const bool kRegistered = [] {
  for (const char* name : kSamples) {
    benchmark::RegisterBenchmark(("BM_OfdParseFile/" + std::string(name)).c_str(), BM_OfdParseFile, std::string(name))
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
    benchmark::RegisterBenchmark(("BM_OfdSvg/" + std::string(name)).c_str(), BM_OfdSvg, std::string(name))
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
    benchmark::RegisterBenchmark(("BM_OfdPreviewByWorker/" + std::string(name)).c_str(), BM_OfdPreviewByWorker,
                                 std::string(name))
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
    benchmark::RegisterBenchmark(("BM_OfdPdf/" + std::string(name)).c_str(), BM_OfdPdf, std::string(name))
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
  }
  return true;
}();

}  // namespace
