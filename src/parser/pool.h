#pragma once
// The recognition workers: a few processes, each with its own PDF engine, that recognise
// one file at a time for the main process. Each file runs under limits the system enforces
// (memory, CPU time) and a time limit the main process keeps; a worker that dies or
// overruns is ended and replaced, and that file alone gets an error record. Workers stay
// alive between calls (one file at a time from the page must not pay for a process start)
// and are replaced after many files or once their memory has grown.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "parser/types.h"
#include "parser/worker.h"

namespace ivbk::platform {
class WorkerProcess;
}

namespace ivbk::parser {

// Under the address sanitizer a worker can have no memory cap (its shadow memory alone is
// terabytes of private mappings), and freed memory stays resident in its quarantine.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The record of a file whose recognition was cut short because the program is closing: it
// says nothing about the file.
inline constexpr const char* kRecognitionCancelled = "解析异常: 程序正在退出，识别已取消";

// One worker per core, at most the number of files a call recognises at once.
size_t defaultWorkerCount();

struct WorkerCommand {
  std::filesystem::path program;  // empty: this program's own executable
  std::vector<std::string> args;
};

// The worker command set with setWorkerCommand, else the recognition worker built beside the
// libraries (what tests and benchmarks run).
WorkerCommand workerCommand();
// The program starts its own executable as the worker; pools made afterwards use it.
void setWorkerCommand(WorkerCommand command);

struct PoolOptions {
  size_t workers = defaultWorkerCount();
  // Wall-clock time for one file, kept by the main process.
  std::chrono::seconds timePerFile{20};
  // CPU time for one file, enforced by the system.
  std::chrono::seconds cpuPerFile{20};
  // Private memory of a worker, enforced by the system; 0 for none.
  uint64_t memoryBytes = kAddressSanitizer ? 0 : uint64_t{1} << 30;
  // A worker is replaced after this many files, or once its peak resident memory passes
  // the second figure (what the PDF engine and the allocator keep is then given back).
  size_t filesPerWorker = 1000;
  uint64_t residentBytesPerWorker = kAddressSanitizer ? UINT64_MAX : uint64_t{256} << 20;
  WorkerCommand command = workerCommand();
};

class RecognitionPool {
 public:
  explicit RecognitionPool(PoolOptions options = {});
  // Ends every worker.
  ~RecognitionPool();
  RecognitionPool(const RecognitionPool&) = delete;
  RecognitionPool& operator=(const RecognitionPool&) = delete;

  // The record of one file, from a worker. Waits in line for a free worker. Never fails:
  // a worker that dies, overruns or cannot be started gives a "解析异常: …" record.
  InvoiceData recognise(const std::string& path);

  // A job (worker.h) done by a worker under the same limits: its result and what it had to
  // leave out; the error is the reason it could not be done.
  Result<JobReply> runJob(WorkerJob job, const std::string& path);
  // The PDF of the pages a person prints of one file (see printpages.h).
  Result<std::string> printPages(const std::string& path);

  // Ends every worker at once: files in progress and every later call get the record
  // kRecognitionCancelled without waiting.
  void shutdown();

  struct WorkerState {
    int id = 0;        // process id
    std::string file;  // the file it is recognising; empty while idle
  };
  // The running workers (tests and benchmarks watch them).
  std::vector<WorkerState> workers() const;

 private:
  struct Worker;
  // Hands request to a worker and waits for its answer within the limits. accept reads the
  // answer: none when it is not a valid one, else whether the worker may serve again. The
  // error text ("解析异常: …") when there is no valid answer, empty otherwise.
  std::string converse(const std::string& request, const std::string& file,
                       const std::function<std::optional<bool>(const std::string&)>& accept);
  std::shared_ptr<Worker> checkout();
  void checkin(const std::shared_ptr<Worker>& worker, bool keep);
  // Starts the worker's process when it has none; the start error otherwise.
  std::string ensureStarted(Worker& worker);
  void forgetInheritedWorkers();
  bool isClosed() const;

  PoolOptions options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Worker>> workers_;  // busy, idle and starting
  std::deque<uint64_t> line_;                     // callers waiting, first come first served
  uint64_t nextTicket_ = 0;
  bool closed_ = false;
  int owner_;  // the process the workers belong to
};

// The process-wide pool ParseFile and ParseFiles use, created on first use.
RecognitionPool& recognitionPool();

}  // namespace ivbk::parser
