#include "parser/pool.h"

#include <algorithm>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "parser/parser.h"
#include "parser/qrdecode.h"
#include "parser/worker.h"
#include "platform/worker_process.h"

namespace ivbk::parser {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCancelled = kRecognitionCancelled;
// How long an ended worker is given to be gone before it is left to the system.
constexpr std::chrono::seconds kReapWait{2};
// A worker being replaced finishes on its own when its channel closes; after this it is killed.
constexpr std::chrono::milliseconds kRetireWait{500};

InvoiceData failed(const std::string& path, std::string error) {
  InvoiceData record = newInvoiceRecord(path);
  record.ParseError = std::move(error);
  return record;
}

std::string endText(const std::optional<platform::WorkerEnd>& end) {
  using Kind = platform::WorkerEnd::Kind;
  if (!end) return "解析异常: 识别进程无响应，已被终止";
  switch (end->kind) {
    case Kind::CpuLimit: return "解析异常: 识别进程因 CPU 时间超限被终止";
    case Kind::Signal: return fmt::format("解析异常: 识别进程因内存超限或崩溃被终止（信号 {}）", end->code);
    case Kind::Exited: break;
  }
  return fmt::format("解析异常: 识别进程意外退出（退出码 {}）", end->code);
}

// Gives a worker that is no longer wanted a moment to finish by itself (sanitizer builds
// check for leaks on the way out), then ends it.
void retire(std::unique_ptr<platform::WorkerProcess> process) {
  if (!process) return;
  process->closeChannel();
  if (!process->reap(kRetireWait)) {
    process->kill();
    (void)process->reap(kReapWait);
  }
}

}  // namespace

size_t defaultWorkerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores == 0 ? 1 : cores, 1, kMaxParseWorkers);
}

struct ConfiguredCommand {
  std::mutex mu;
  std::optional<WorkerCommand> command;
};

ConfiguredCommand& configuredCommand() {
  static ConfiguredCommand configured;
  return configured;
}

WorkerCommand workerCommand() {
  ConfiguredCommand& configured = configuredCommand();
  std::lock_guard lock(configured.mu);
  if (configured.command) return *configured.command;
  WorkerCommand command;
#ifdef IVBK_WORKER_PATH
  command.program = IVBK_WORKER_PATH;
#endif
  command.args = {std::string(kWorkerFlag)};
  return command;
}

void setWorkerCommand(WorkerCommand command) {
  ConfiguredCommand& configured = configuredCommand();
  std::lock_guard lock(configured.mu);
  configured.command = std::move(command);
}

struct RecognitionPool::Worker {
  std::unique_ptr<platform::WorkerProcess> process;  // none while it is being started
  size_t files = 0;
  bool busy = false;
  std::string file;  // the file in hand
};

RecognitionPool::RecognitionPool(PoolOptions options)
    : options_(std::move(options)), owner_(platform::currentProcessId()) {
  options_.workers = std::clamp<size_t>(options_.workers, 1, kMaxParseWorkers);
}

RecognitionPool::~RecognitionPool() { shutdown(); }

std::vector<RecognitionPool::WorkerState> RecognitionPool::workers() const {
  std::lock_guard lock(mu_);
  std::vector<WorkerState> states;
  for (const auto& w : workers_) {
    if (w->process) states.push_back({w->process->id(), w->file});
  }
  return states;
}

void RecognitionPool::forgetInheritedWorkers() {
  // A copy of this program made by fork has the parent's workers in its memory; they
  // are the parent's to use and to end.
  for (auto& w : workers_) {
    if (w->process) w->process->forget();
  }
  workers_.clear();
  line_.clear();
  owner_ = platform::currentProcessId();
}

std::shared_ptr<RecognitionPool::Worker> RecognitionPool::checkout() {
  std::unique_lock lock(mu_);
  if (owner_ != platform::currentProcessId()) forgetInheritedWorkers();
  const uint64_t ticket = nextTicket_++;
  line_.push_back(ticket);
  auto idle = [&] { return std::find_if(workers_.begin(), workers_.end(), [](const auto& w) { return !w->busy; }); };
  cv_.wait(lock, [&] {
    return closed_ || (line_.front() == ticket && (idle() != workers_.end() || workers_.size() < options_.workers));
  });
  line_.erase(std::find(line_.begin(), line_.end(), ticket));
  cv_.notify_all();  // the next in line may go too
  if (closed_) return nullptr;
  std::shared_ptr<Worker> worker;
  if (auto it = idle(); it != workers_.end()) {
    worker = *it;
  } else {
    worker = std::make_shared<Worker>();
    workers_.push_back(worker);
  }
  worker->busy = true;
  return worker;
}

void RecognitionPool::checkin(const std::shared_ptr<Worker>& worker, bool keep) {
  std::unique_ptr<platform::WorkerProcess> leaving;
  {
    std::lock_guard lock(mu_);
    worker->file.clear();
    if (keep && !closed_ && worker->process) {
      worker->busy = false;
    } else {
      leaving = std::move(worker->process);
      std::erase(workers_, worker);
    }
  }
  cv_.notify_all();
  retire(std::move(leaving));
}

bool RecognitionPool::isClosed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::string RecognitionPool::ensureStarted(Worker& worker) {
  if (worker.process) return {};
  platform::WorkerLimits limits;
  {
    std::lock_guard lock(mu_);
    if (closed_) return kCancelled;
    limits.memoryBytes = options_.memoryBytes;
  }
  auto started = platform::WorkerProcess::start(options_.command.program, options_.command.args, limits);
  if (!started) return wrapped("解析异常: 无法启动识别进程", started.error());
  std::lock_guard lock(mu_);
  worker.process = std::move(*started);
  worker.files = 0;
  // Shutdown may have come while it started; it ends like every other busy worker.
  if (closed_) worker.process->kill();
  return {};
}

std::string RecognitionPool::converse(const std::string& request, const std::string& file,
                                      const std::function<std::optional<bool>(const std::string&)>& accept) {
  const std::shared_ptr<Worker> worker = checkout();
  if (!worker) return kCancelled;

  // A worker that has died while idle never got the request: it is replaced and the
  // request sent again, once.
  platform::WorkerProcess* process = nullptr;
  for (int attempt = 0;; ++attempt) {
    if (std::string error = ensureStarted(*worker); !error.empty()) {
      checkin(worker, false);
      return error;
    }
    {
      std::lock_guard lock(mu_);
      process = worker->process.get();
      worker->file = file;
    }
    auto sent = process->allowCpuFromNow(options_.cpuPerFile);
    if (sent) sent = process->send(request);
    if (sent) break;
    std::unique_ptr<platform::WorkerProcess> dead;
    {
      std::lock_guard lock(mu_);
      dead = std::move(worker->process);
    }
    dead->kill();
    if (attempt > 0 || isClosed()) {
      const auto end = dead->reap(kReapWait);
      checkin(worker, false);
      return isClosed() ? kCancelled : endText(end);
    }
  }

  std::string bytes;
  const auto deadline = Clock::now() + options_.timePerFile;
  FullSizeToken fullSize;  // a full-size slot the worker holds until its answer comes
  auto status = process->receive(bytes, deadline, kMaxReplyBytes);
  while (status == platform::ReceiveStatus::Ok && bytes == kFullSizeAsk) {
    // Waited for in short steps, so that closing the program is not held up.
    while (!fullSize && !isClosed() && Clock::now() < deadline) {
      fullSize = acquireLocalFullSizeSlot(std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
    }
    // A worker gone meanwhile shows in the receive below.
    (void)process->send(fullSize ? kFullSizeGranted : kFullSizeRefused);
    status = process->receive(bytes, deadline, kMaxReplyBytes);
  }
  if (status == platform::ReceiveStatus::Ok) {
    if (const std::optional<bool> keep = accept(bytes)) {
      ++worker->files;
      checkin(worker, *keep && worker->files < options_.filesPerWorker);
      return {};
    }
    process->kill();
    (void)process->reap(kReapWait);
    checkin(worker, false);
    return isClosed() ? kCancelled : "解析异常: 识别进程的回复无效";
  }

  process->kill();
  const auto end = process->reap(kReapWait);
  const bool cancelled = isClosed();
  checkin(worker, false);
  if (cancelled) return kCancelled;
  if (status == platform::ReceiveStatus::TimedOut) {
    return fmt::format("解析异常: 识别超时（超过 {} 秒），识别进程已被终止", options_.timePerFile.count());
  }
  if (status == platform::ReceiveStatus::Invalid) return "解析异常: 识别进程的回复无效";
  return endText(end);
}

InvoiceData RecognitionPool::recognise(const std::string& path) {
  std::optional<WorkerReply> reply;
  std::string error = converse(path, path, [&](const std::string& bytes) -> std::optional<bool> {
    reply = decodeReply(bytes);
    if (!reply || reply->record.SourceFile != path) return std::nullopt;
    // A worker that met an unexpected fault may be left damaged (an allocation failure
    // thrown through the engine's frames); it is not given another file.
    return reply->peakResidentBytes < options_.residentBytesPerWorker && !reply->record.ParseError.starts_with("解析异常");
  });
  if (!error.empty()) return failed(path, std::move(error));
  return std::move(reply->record);
}

Result<JobReply> RecognitionPool::runJob(WorkerJob job, const std::string& path) {
  std::optional<JobReply> reply;
  std::string error = converse(encodeJobRequest(job, path), path, [&](const std::string& bytes) -> std::optional<bool> {
    reply = decodeJobReply(bytes);
    if (!reply) return std::nullopt;
    return reply->peakResidentBytes < options_.residentBytesPerWorker;
  });
  // The reason is said in the words of the job: the worker's own prefix goes.
  constexpr std::string_view kPrefix = "解析异常: ";
  if (error.starts_with(kPrefix)) error.erase(0, kPrefix.size());
  if (!error.empty()) return fail(error);
  if (!reply->error.empty()) return fail(reply->error);
  return std::move(*reply);
}

Result<std::string> RecognitionPool::printPages(const std::string& path) {
  auto reply = runJob(WorkerJob::PrintPages, path);
  if (!reply) return std::unexpected(reply.error());
  return std::move(reply->bytes);
}

void RecognitionPool::shutdown() {
  std::vector<std::unique_ptr<platform::WorkerProcess>> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    if (owner_ != platform::currentProcessId()) forgetInheritedWorkers();
    for (auto& w : workers_) {
      if (!w->process) continue;
      if (w->busy) {
        // Its caller sees the channel close at once and answers for its file.
        w->process->kill();
      } else {
        idle.push_back(std::move(w->process));
      }
    }
    std::erase_if(workers_, [](const auto& w) { return !w->busy; });
  }
  cv_.notify_all();
  for (auto& p : idle) p->kill();
  idle.clear();  // reaps them
}

RecognitionPool& recognitionPool() {
  // Never destroyed: a call still running while the process exits must not find it gone.
  // Workers left at exit see their channel close and end.
  static RecognitionPool* pool = new RecognitionPool();
  return *pool;
}

}  // namespace ivbk::parser
