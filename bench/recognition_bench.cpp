// Recognition of whole files: ParseFile on an invoice PDF (text layer and QR image), on the PDFs
// of other issuers' layouts (RecognitionLayout/<file>) and on a 12-megapixel phone photo,
// ParseFiles over 1,000 invoice PDFs, the cost of handing one file to a worker process and back,
// and QR detection on the picture fixtures beside zbarimg run on the same files in the same
// process.
//
//   build/ivbk_bench --benchmark_filter=Recognition      (bench/recognition runs each apart,
//                                                         so that peak memory is its own)
//
// Counters: median_ms and worst_ms (wall clock) and cpu_ms (median CPU time of the calling thread, which
// other load on the machine does not inflate; the worker's time is not in it); for the
// batch files_per_s, the main process's resident memory at the start, at its peak and after
// the batch (rss_start_mb, peak_rss_mb, rss_after_mb) and the workers' (worker_peak_mb,
// worker_rss_mb: the largest of them); pipe_us, the median round trip of a file that needs
// no reading, less the same recognition in this process; detected / zbar_detected out of
// images, and median ms per image for both readers (zbarimg as a process per file, the way
// it is used).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "timing.h"
#include "common/json.h"
#include "parser/parser.h"
#include "parser/pool.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using ivbk::bench::median;
using ivbk::bench::threadCpuMs;

namespace fs = std::filesystem;
using ivbk::parser::InvoiceData;
using Clock = std::chrono::steady_clock;

const fs::path kFixtures = IVBK_FIXTURES_DIR;

double peakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

// A figure from /proc/<pid>/status ("VmRSS", "VmHWM") in MB; 0 when unknown.
double statusMb(const std::string& pid, const std::string& key) {
  std::ifstream in("/proc/" + pid + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0;
}

// Times ParseFile on one file; the first call (engine loading) is not counted.
void parseOneFile(benchmark::State& state, const fs::path& file, const char* wantMethod) {
  const std::string path = file.string();
  if (ivbk::parser::ParseFile(path).ParseMethod != wantMethod) {
    state.SkipWithError("the fixture is not recognised as expected");
    return;
  }
  std::vector<double> wall, cpu;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpuStart = threadCpuMs();
    InvoiceData d = ivbk::parser::ParseFile(path);
    benchmark::DoNotOptimize(d);
    cpu.push_back(threadCpuMs() - cpuStart);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["median_ms"] = median(wall);
  state.counters["worst_ms"] = wall.empty() ? 0 : *std::max_element(wall.begin(), wall.end());
  state.counters["cpu_ms"] = median(cpu);
}

void BM_RecognitionPdf(benchmark::State& state) {
  parseOneFile(state, kFixtures / "pdf/digital_normal.pdf", "pdf-qr+text");
}
BENCHMARK(BM_RecognitionPdf)->Unit(benchmark::kMillisecond)->MinTime(2);

// Invoice PDFs of other issuers' layouts and text layers, each timed on its own.
const char* const kLayoutPdfs[] = {
    "party_spaced_labels", "party_split_labels", "older_bank_lines", "amounts_tax_exempt", "amounts_html_cells",
    "broken_font_map",
};

const bool layoutsRegistered = [] {
  for (const char* name : kLayoutPdfs) {
    benchmark::RegisterBenchmark(fmt::format("BM_RecognitionLayout/{}", name).c_str(),
                                 [name](benchmark::State& state) {
                                   parseOneFile(state, kFixtures / "pdf" / fmt::format("{}.pdf", name), "pdf-qr+text");
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1);
  }
  return true;
}();

void BM_RecognitionPhoto12MP(benchmark::State& state) {
  parseOneFile(state, kFixtures / "images/photo_4000x3000.jpg", "qr");
}
BENCHMARK(BM_RecognitionPhoto12MP)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_RecognitionBatch1000(benchmark::State& state) {
  ivbk::testing::TempDir dir;
  std::vector<fs::path> sources;
  for (const auto& e : fs::directory_iterator(kFixtures / "pdf")) {
    if (e.path().extension() == ".pdf") sources.push_back(e.path());
  }
  std::sort(sources.begin(), sources.end());
  std::vector<std::string> paths;
  for (int i = 0; i < 1000; ++i) {
    const fs::path& from = sources[i % sources.size()];
    const fs::path to = dir / fmt::format("{:04d}_{}", i, from.filename().string());
    fs::copy_file(from, to);
    paths.push_back(to.string());
  }
  std::vector<double> seconds;
  int failed = 0;
  const double rssStart = statusMb("self", "VmRSS");
  double workerPeak = 0, workerRss = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto records = ivbk::parser::ParseFiles(paths);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    failed = static_cast<int>(std::count_if(records.begin(), records.end(),
                                            [](const InvoiceData& d) { return !d.ParseError.empty(); }));
    for (const auto& w : ivbk::parser::recognitionPool().workers()) {
      workerPeak = std::max(workerPeak, statusMb(std::to_string(w.id), "VmHWM"));
      workerRss = std::max(workerRss, statusMb(std::to_string(w.id), "VmRSS"));
    }
  }
  state.counters["files_per_s"] = paths.size() / median(seconds);
  state.counters["rss_start_mb"] = rssStart;
  state.counters["peak_rss_mb"] = peakRssMb();
  state.counters["rss_after_mb"] = statusMb("self", "VmRSS");
  state.counters["worker_peak_mb"] = workerPeak;
  state.counters["worker_rss_mb"] = workerRss;
  state.counters["failed"] = failed;
}
BENCHMARK(BM_RecognitionBatch1000)->Unit(benchmark::kSecond)->Iterations(3);

// Every fixture PDF (those of the recognition tests, the page's and the real one beside the
// OFD samples), each recognised over and
// over through a worker: per file the median and the worst time, printed one line each;
// counters: median_ms (the median of the files' medians), worst_ms (the slowest file's
// median) and worst_x (that as a multiple of the median).
void BM_RecognitionPdfFiles(benchmark::State& state) {
  std::vector<fs::path> files;
  for (const char* sub : {"pdf", "page", "ofd"}) {
    for (const auto& e : fs::directory_iterator(kFixtures / sub)) {
      if (e.path().extension() == ".pdf") files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  constexpr int kRounds = 15;
  std::vector<double> medians;
  for (auto _ : state) {
    medians.clear();
    for (const auto& file : files) {
      (void)ivbk::parser::ParseFile(file.string());  // the engine's first use is not counted
      std::vector<double> ms;
      for (int i = 0; i < kRounds; ++i) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(ivbk::parser::ParseFile(file.string()));
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      medians.push_back(median(ms));
      std::fprintf(stderr, "  %-30s median %6.1f ms   worst %6.1f ms\n",
                   (file.parent_path().filename() / file.filename()).c_str(), medians.back(),
                   *std::max_element(ms.begin(), ms.end()));
    }
  }
  const double mid = median(medians);
  const double worst = *std::max_element(medians.begin(), medians.end());
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["median_ms"] = mid;
  state.counters["worst_ms"] = worst;
  state.counters["worst_x"] = mid > 0 ? worst / mid : 0;
}
BENCHMARK(BM_RecognitionPdfFiles)->Unit(benchmark::kMillisecond)->Iterations(1);

// The processor time a worker spends on one PDF: every fixture PDF and the real PDF samples,
// each recognised 12 times in this process (the worker's own path), the median of this
// thread's CPU time per file printed one line each; counters: cpu_median_ms (the median of
// the files' medians), cpu_worst_ms and worst_x (the slowest file against that median).
void BM_RecognitionPdfCpu(benchmark::State& state) {
  std::vector<fs::path> files;
  for (const fs::path& dir : {kFixtures / "pdf", kFixtures / "page", fs::path(IVBK_SHARED_FIXTURES_DIR) / "real"}) {
    if (!fs::exists(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".pdf") files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  constexpr int kRounds = 12;
  std::vector<double> medians;
  for (auto _ : state) {
    medians.clear();
    for (const auto& file : files) {
      (void)ivbk::parser::parseFileInProcess(file.string());  // the engine's first use is not counted
      std::vector<double> ms;
      for (int i = 0; i < kRounds; ++i) {
        const double start = threadCpuMs();
        benchmark::DoNotOptimize(ivbk::parser::parseFileInProcess(file.string()));
        ms.push_back(threadCpuMs() - start);
      }
      medians.push_back(median(ms));
      std::fprintf(stderr, "  %-40s cpu median %6.2f ms\n",
                   (file.parent_path().filename() / file.filename()).c_str(), medians.back());
    }
  }
  const double mid = median(medians);
  const double worst = medians.empty() ? 0 : *std::max_element(medians.begin(), medians.end());
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["cpu_median_ms"] = mid;
  state.counters["cpu_worst_ms"] = worst;
  state.counters["worst_x"] = mid > 0 ? worst / mid : 0;
}
BENCHMARK(BM_RecognitionPdfCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

// Memory of a batch on six workers: the main process's resident memory at the start, at
// its peak and after the batch, and the workers' (the sum of their peaks, the largest peak,
// the sum of what they keep after the batch). Argument 0: twelve copies of one invoice PDF
// at once; 1: every fixture PDF, twice; 2: the 12-megapixel photos, twelve in all (their
// searches end at full size or close to it).
void BM_RecognitionMemory(benchmark::State& state) {
  ivbk::testing::TempDir dir;
  std::vector<fs::path> sources;
  if (state.range(0) == 0) {
    sources.assign(12, kFixtures / "pdf/digital_normal.pdf");
  } else if (state.range(0) == 2) {
    for (int round = 0; round < 4; ++round) {
      for (const char* photo : {"photo_4000x3000.jpg", "photo_qr7px_4000x3000.jpg", "photo_qr6px_4000x3000.jpg"}) {
        sources.push_back(kFixtures / "images" / photo);
      }
    }
  } else {
    for (int round = 0; round < 2; ++round) {
      for (const auto& e : fs::directory_iterator(kFixtures / "pdf")) {
        if (e.path().extension() == ".pdf") sources.push_back(e.path());
      }
    }
  }
  std::vector<std::string> paths;
  for (size_t i = 0; i < sources.size(); ++i) {
    const fs::path to = dir / fmt::format("{:03d}_{}", i, sources[i].filename().string());
    fs::copy_file(sources[i], to);
    paths.push_back(to.string());
  }
  ivbk::parser::PoolOptions options;
  options.workers = 6;
  ivbk::parser::RecognitionPool pool(options);
  const double rssStart = statusMb("self", "VmRSS");
  double workersPeak = 0, workerPeak = 0, workersAfter = 0;
  int failed = 0;
  for (auto _ : state) {
    const auto records =
        ivbk::parser::ParseFiles(paths, [&pool](const std::string& path) { return pool.recognise(path); });
    failed = static_cast<int>(std::count_if(records.begin(), records.end(),
                                            [](const InvoiceData& d) { return !d.ParseError.empty(); }));
    workersPeak = workerPeak = workersAfter = 0;
    for (const auto& w : pool.workers()) {
      const double peak = statusMb(std::to_string(w.id), "VmHWM");
      workersPeak += peak;
      workerPeak = std::max(workerPeak, peak);
      workersAfter += statusMb(std::to_string(w.id), "VmRSS");
    }
  }
  state.counters["files"] = static_cast<double>(paths.size());
  state.counters["rss_start_mb"] = rssStart;
  state.counters["peak_rss_mb"] = peakRssMb();
  state.counters["rss_after_mb"] = statusMb("self", "VmRSS");
  state.counters["workers"] = static_cast<double>(pool.workers().size());
  state.counters["workers_peak_mb"] = workersPeak;
  state.counters["worker_peak_mb"] = workerPeak;
  state.counters["workers_after_mb"] = workersAfter;
  state.counters["failed"] = failed;
}
BENCHMARK(BM_RecognitionMemory)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

// What a worker process adds to one file: the round trip of a file whose recognition reads
// nothing (a .txt file is refused by its name), less that recognition in this process.
void BM_RecognitionPipe(benchmark::State& state) {
  const std::string path = "/nonexistent/invoice.txt";
  (void)ivbk::parser::ParseFile(path);  // starts the worker
  std::vector<double> viaWorker, here;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(ivbk::parser::ParseFile(path));
    viaWorker.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    start = Clock::now();
    benchmark::DoNotOptimize(ivbk::parser::parseFileInProcess(path));
    here.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.counters["pipe_us"] = median(viaWorker) - median(here);
  state.counters["in_process_us"] = median(here);
}
BENCHMARK(BM_RecognitionPipe)->Unit(benchmark::kMicrosecond)->MinTime(2);

// zbarimg's first decoded text, and its wall time; {"", -1} when it cannot run.
std::pair<std::string, double> runZbar(const fs::path& image) {
  int out[2];
  if (pipe(out) != 0) return {"", -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string file = image.string();
  const char* argv[] = {"zbarimg", "-q", "--raw", "-Sdisable", "-Sqrcode.enable", file.c_str(), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "zbarimg", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  if (spawned != 0) return {"", -1};
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (const size_t nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  return {text, ms};
}

void BM_RecognitionQrDetection(benchmark::State& state) {
  struct Sample {
    fs::path file;
    std::string payload;
  };
  std::vector<Sample> samples;
  for (const auto& e : fs::directory_iterator(kFixtures / "images")) {
    if (e.path().extension() == ".json") continue;
    std::ifstream in(fs::path(e.path()).replace_extension(".json"));
    const auto want = ivbk::Json::parse(in);
    if (want.contains("qrRawText")) samples.push_back({e.path(), want["qrRawText"]});
  }
  std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.file < b.file; });
  if (runZbar(samples.front().file).second < 0) {
    state.SkipWithError("zbarimg is not installed");
    return;
  }
  int ours = 0, zbar = 0;
  std::vector<double> oursMs, zbarMs;
  for (auto _ : state) {
    ours = zbar = 0;
    for (const auto& s : samples) {
      // The product's image path (by content, whatever the extension): load, reduce, decode.
      const auto start = Clock::now();
      InvoiceData d = ivbk::parser::newInvoiceRecord(s.file.string());
      ivbk::parser::parseImageFile(s.file.string(), d);
      oursMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      // A code that is no invoice payload is still a detected code.
      const bool found = d.QrRawText == s.payload || d.ParseError.find(s.payload) != std::string::npos;
      const auto [text, ms] = runZbar(s.file);
      zbarMs.push_back(ms);
      ours += found;
      zbar += text == s.payload;
      std::fprintf(stderr, "  %-36s ours %-4s %7.1f ms   zbarimg %-4s %7.1f ms\n", s.file.filename().c_str(),
                   found ? "yes" : "no", oursMs.back(), text == s.payload ? "yes" : "no", ms);
    }
  }
  state.counters["images"] = static_cast<double>(samples.size());
  state.counters["detected"] = ours;
  state.counters["zbar_detected"] = zbar;
  state.counters["ours_ms"] = median(oursMs);
  state.counters["zbar_ms"] = median(zbarMs);
}
BENCHMARK(BM_RecognitionQrDetection)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
