// OFD invoices: ParseFile on each real sample and the SVG drawing of its first page.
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
  state.counters["svg_kb"] = first->size() / 1024.0;
  timeEach(state, [&] { benchmark::DoNotOptimize(ivbk::parser::renderOFDPageSvg(path)); });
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
  }
  return true;
}();

}  // namespace
