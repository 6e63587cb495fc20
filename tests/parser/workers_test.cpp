// Recognition in worker processes: records travel whole, hostile files cost one error
// record within their limits and never the pool, dead and stuck workers are replaced.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "parser/parser.h"
#include "parser/pool.h"
#include "parser/qrdecode.h"
#include "parser/worker.h"
#include "support/hostile_pdfs.h"
#include "support/temp_dir.h"

namespace ivbk::parser {
namespace {

using namespace ivbk::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kFixtures = IVBK_FIXTURES_DIR;
const std::string kInvoice = (kFixtures / "pdf/digital_normal.pdf").string();

// The sanitizer's shadow memory rules out the workers' memory cap, without which the bombs
// would take what memory the machine has.
constexpr bool kNoMemoryCap = kAddressSanitizer;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void expectRecognised(RecognitionPool& pool) {
  const InvoiceData d = pool.recognise(kInvoice);
  EXPECT_EQ(d.ParseError, "");
  EXPECT_EQ(d.ParseMethod, "pdf-qr+text");
}

TEST(WorkerReplyTest, RecordsTravelByteForByte) {
  WorkerReply reply;
  reply.peakResidentBytes = 123456789;
  InvoiceData& d = reply.record;
  d.SourceFile = "/库/\xb7\xa2\xc6\xb1.pdf";  // a GBK name, not UTF-8
  d.FileName = "\xb7\xa2\xc6\xb1.pdf";
  d.SellerName = std::string("a\0b", 3);
  d.TotalAmount = 1779.2;
  d.TaxAmount = -0.0;
  d.QrInvoiceAmount = 1e-300;
  d.ParseError = "解析异常: x";
  const std::string bytes = encodeReply(reply);
  const auto back = decodeReply(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->record, d);
  EXPECT_FALSE(back->record.Amount);
  EXPECT_TRUE(std::signbit(*back->record.TaxAmount));
  EXPECT_EQ(back->peakResidentBytes, 123456789u);

  // What a broken or hostile worker might send is refused, never half read.
  std::string longer = bytes;
  longer[8] = '\x7f';  // the first text claims more bytes than there are
  for (const std::string& bad : {std::string(), bytes.substr(0, 7), bytes.substr(0, bytes.size() - 1),
                                 bytes + "x", longer}) {
    EXPECT_FALSE(decodeReply(bad)) << bad.size();
  }
}

TEST(WorkerReplyTest, JobsTravelByteForByte) {
  const std::string path = "/库/\xb7\xa2\xc6\xb1.ofd";
  for (const WorkerJob job : {WorkerJob::PrintPages, WorkerJob::OfdPreview, WorkerJob::OfdPdf}) {
    const auto request = decodeJobRequest(encodeJobRequest(job, path));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->job, job);
    EXPECT_EQ(request->path, path);
  }
  EXPECT_FALSE(decodeJobRequest(path));
  EXPECT_FALSE(decodeJobRequest(std::string("\0other\0", 7) + path));

  const JobReply made{std::string("%PDF\0bytes", 10), "", {"签章 1: 签章数据不是有效的 DER 编码", ""}, 42};
  const std::string bytes = encodeJobReply(made);
  const auto back = decodeJobReply(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bytes, made.bytes);
  EXPECT_EQ(back->notes, made.notes);
  EXPECT_EQ(back->peakResidentBytes, 42u);
  const auto failed = decodeJobReply(encodeJobReply(JobReply{"", "读取 OFD 文件失败: x", {}, 1}));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error, "读取 OFD 文件失败: x");
  // What a broken or hostile worker might send is refused, never half read.
  std::string manyNotes = bytes.substr(0, bytes.size() - 2 * 8 - made.notes[0].size());
  manyNotes.replace(manyNotes.size() - 8, 8, std::string(8, '\x7f'));
  for (const std::string& bad : {std::string(), bytes.substr(0, 9), bytes.substr(0, bytes.size() - 1), bytes + "x",
                                 manyNotes}) {
    EXPECT_FALSE(decodeJobReply(bad)) << bad.size();
  }
}

// Workers that are not what they should be: each file still gets its record, in time.
TEST(RecognitionPoolTest, BrokenWorkerProgramsGiveErrorRecords) {
  const struct {
    const char* name;
    std::vector<std::string> command;
    const char* error;
    int timeLimit = 1;  // seconds
  } cases[] = {
      {"missing", {"/nonexistent/ivbk_worker"}, "解析异常: 无法启动识别进程: No such file or directory"},
      {"exits at once", {"/bin/sh", "-c", "exit 3"}, "解析异常: 识别进程意外退出（退出码 3）"},
      {"crashes", {"/bin/sh", "-c", "kill -SEGV $$"}, "解析异常: 识别进程因内存超限或崩溃被终止（信号 11）"},
      {"answers nonsense", {"/bin/sh", "-c", "printf '\\005\\000\\000\\000hello' >&3; sleep 30"},
       "解析异常: 识别进程的回复无效"},
      {"claims a huge answer", {"/bin/sh", "-c", "printf '\\377\\377\\377\\177' >&3; sleep 30"},
       "解析异常: 识别进程的回复无效"},
      {"never answers", {"/bin/sh", "-c", "exec sleep 30"}, "解析异常: 识别超时（超过 1 秒），识别进程已被终止"},
      // The system ends it after one to two seconds of CPU time, which a loaded machine may
      // take long to give; the wall-clock limit is far.
      {"spins", {"/bin/sh", "-c", "while :; do :; done"}, "解析异常: 识别进程因 CPU 时间超限被终止", 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PoolOptions options;
    options.workers = 1;
    options.command = {c.command[0], {c.command.begin() + 1, c.command.end()}};
    options.timePerFile = std::chrono::seconds(c.timeLimit);
    options.cpuPerFile = std::chrono::seconds(1);
    RecognitionPool pool(options);
    const auto start = Clock::now();
    const InvoiceData d = pool.recognise("/in/a.pdf");
    EXPECT_LT(secondsSince(start), c.timeLimit + 4);
    EXPECT_EQ(d.ParseError, c.error);
    EXPECT_EQ(d.SourceFile, "/in/a.pdf");
    EXPECT_EQ(d.FileName, "a.pdf");
    EXPECT_EQ(d.ParseMethod, "none");
    EXPECT_TRUE(pool.workers().empty()) << "the broken worker is gone";
  }
}

// Each hostile file gets an error record within its limits, and the next file is recognised
// as usual. One worker, with short limits, so no row needs more than one worker's memory.
TEST(RecognitionPoolTest, HostileFilesCostOneRecordAndNothingMore) {
  TempDir dir;
  PoolOptions options;
  options.workers = 1;
  options.timePerFile = std::chrono::seconds(3);
  options.cpuPerFile = std::chrono::seconds(2);
  if (!kNoMemoryCap) options.memoryBytes = uint64_t{512} << 20;
  RecognitionPool pool(options);

  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.pdf").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.ofd").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.jpg");
  fs::create_symlink("/dev/urandom", dir / "random.pdf");
  const std::string notRegular = "不是普通文件（可能是管道或设备）";
  const struct {
    const char* name;
    std::string bytes;  // empty: made above
    std::string error;  // "解析异常: …" for any fault of the worker, "*" for any error
    double budget;      // seconds
    bool needsCap;
  } cases[] = {
      {"fifo.jpg", "", "加载图片失败: 打开文件失败: " + notRegular, 2, false},
      {"fifo.pdf", "", "未从 PDF 中提取到发票信息: " + notRegular, 2, false},
      {"fifo.ofd", "", "读取 OFD 文件失败: 读取文件失败: " + notRegular, 2, false},
      {"zero.jpg", "", "加载图片失败: 打开文件失败: " + notRegular, 2, false},
      {"random.pdf", "", "未从 PDF 中提取到发票信息: " + notRegular, 2, false},
      {"form2.pdf", selfDrawingFormPdf(2), "解析异常: …", 6, true},
      {"form3.pdf", selfDrawingFormPdf(3), "解析异常: …", 6, true},
      {"content-bomb.pdf", contentBombPdf(1024), "*", 6, true},
      {"image-bomb.pdf", blackImagePdf(10000, true), "*", 6, true},
      {"loop.pdf", loopingPageTreePdf(), "*", 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsCap && kNoMemoryCap) continue;
    if (!c.bytes.empty()) writeFile(dir / c.name, c.bytes);
    const auto start = Clock::now();
    const InvoiceData d = pool.recognise((dir / c.name).string());
    EXPECT_LT(secondsSince(start), c.budget);
    EXPECT_EQ(d.ParseMethod, "none");
    if (c.error == "*") {
      EXPECT_NE(d.ParseError, "");
    } else if (c.error == "解析异常: …") {
      EXPECT_TRUE(d.ParseError.starts_with("解析异常: ")) << d.ParseError;
    } else {
      EXPECT_EQ(d.ParseError, c.error);
    }
    expectRecognised(pool);
  }
}

TEST(RecognitionPoolTest, AWorkerKilledMidBatchCostsOnlyItsFile) {
  TempDir dir;
  // A second or so of honest work: a large blank picture to search for a QR code.
  writeFile(dir / "slow.pdf", blackImagePdf(6000, false));
  std::vector<std::string> paths;
  for (const char* f : {"pdf/digital_normal.pdf", "images/photo_1200x800.jpg", "pdf/toll.pdf"}) {
    paths.push_back((kFixtures / f).string());
  }
  paths.push_back((dir / "slow.pdf").string());
  for (const char* f : {"pdf/vat_e_special.pdf", "pdf/digital_no_qr.pdf", "images/screenshot_1280x720.png"}) {
    paths.push_back((kFixtures / f).string());
  }
  PoolOptions options;
  options.workers = 2;
  RecognitionPool pool(options);
  auto batch = std::async(std::launch::async, [&] {
    return ParseFiles(paths, [&](const std::string& p) { return pool.recognise(p); });
  });
  int killed = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(30); killed == 0 && Clock::now() < until;) {
    for (const auto& w : pool.workers()) {
      if (w.file == paths[3] && ::kill(w.id, SIGKILL) == 0) killed = w.id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_NE(killed, 0);
  ASSERT_EQ(batch.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto records = batch.get();
  ASSERT_EQ(records.size(), paths.size());
  // The kill meets slow.pdf in its work all but always. On a loaded machine it can land
  // just after the answer came and before the worker was marked idle: then it costs nothing.
  const bool metInWork = !records[3].ParseError.empty();
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    if (i == 3 && metInWork) {
      EXPECT_EQ(records[i].ParseError, "解析异常: 识别进程因内存超限或崩溃被终止（信号 9）");
    } else {
      EXPECT_EQ(records[i].ParseError, "");
      EXPECT_EQ(toJson(records[i]), toJson(parseFileInProcess(paths[i])));
    }
  }
  for (const auto& w : pool.workers()) EXPECT_NE(w.id, killed);
  expectRecognised(pool);
}

TEST(RecognitionPoolTest, WorkersAreReplacedAfterTheirShareOfFiles) {
  PoolOptions options;
  options.workers = 1;
  options.filesPerWorker = 2;
  RecognitionPool pool(options);
  std::vector<size_t> running;
  std::set<int> ids;
  for (int i = 0; i < 5; ++i) {
    expectRecognised(pool);
    const auto now = pool.workers();
    running.push_back(now.size());
    for (const auto& w : now) ids.insert(w.id);
  }
  // Files 1-2, 3-4 and 5 each had a worker of their own, gone once it had done its two.
  EXPECT_EQ(running, (std::vector<size_t>{1, 0, 1, 0, 1}));
  EXPECT_EQ(ids.size(), 3u);
}

TEST(RecognitionPoolTest, ACopyMadeByForkStartsWorkersOfItsOwn) {
  PoolOptions options;
  options.workers = 1;
  RecognitionPool pool(options);
  expectRecognised(pool);
  const int parentWorker = pool.workers().at(0).id;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The parent's worker is the parent's: this copy neither uses nor ends it.
    const InvoiceData d = pool.recognise(kInvoice);
    const auto mine = pool.workers();
    const bool ok = d.ParseError.empty() && mine.size() == 1 && mine[0].id != parentWorker;
    pool.shutdown();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(pool.workers().at(0).id, parentWorker);
  expectRecognised(pool);
  EXPECT_EQ(pool.workers().at(0).id, parentWorker);
}

TEST(RecognitionPoolTest, ShutdownAnswersAtOnceAlsoForAStuckWorker) {
  PoolOptions options;
  options.workers = 1;
  options.command = {"/bin/sh", {"-c", "exec sleep 60"}};  // takes a file and never answers
  RecognitionPool pool(options);
  auto stuck = std::async(std::launch::async, [&] { return pool.recognise("/in/stuck.pdf"); });
  // A second call waits in line behind the stuck one.
  auto waiting = std::async(std::launch::async, [&] { return pool.recognise("/in/next.pdf"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = Clock::now();
  pool.shutdown();
  for (auto* call : {&stuck, &waiting}) {
    ASSERT_EQ(call->wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(call->get().ParseError, "解析异常: 程序正在退出，识别已取消");
  }
  EXPECT_LT(secondsSince(start), 3);
  EXPECT_EQ(pool.recognise(kInvoice).ParseError, "解析异常: 程序正在退出，识别已取消");
  EXPECT_TRUE(pool.workers().empty());
}

TEST(RecognitionPoolTest, FullSizeDecodesWaitForASlotOfTheMainProcess) {
  // The main process hands out the full-size slots to all its workers. While this test holds
  // both, a photo that only the full-size step reads waits; a PDF goes by on the other
  // worker meanwhile; once a slot is free the photo is read.
  PoolOptions options;
  options.workers = 2;
  RecognitionPool pool(options);
  FullSizeToken first = acquireLocalFullSizeSlot(Clock::time_point::max());
  FullSizeToken second = acquireLocalFullSizeSlot(Clock::now() + std::chrono::seconds(1));
  ASSERT_TRUE(first && second);
  const std::string photo = (kFixtures / "images/photo_qr6px_4000x3000.jpg").string();
  auto waiting = std::async(std::launch::async, [&] { return pool.recognise(photo); });
  EXPECT_EQ(pool.recognise(kInvoice).ParseError, "");
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(3)), std::future_status::timeout);
  first.reset();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const InvoiceData d = waiting.get();
  EXPECT_EQ(d.ParseError, "");
  EXPECT_EQ(d.ParseMethod, "qr");
  // The slot the worker had came back with its record.
  EXPECT_TRUE(acquireLocalFullSizeSlot(Clock::now() + std::chrono::seconds(1)));
}

}  // namespace
}  // namespace ivbk::parser
