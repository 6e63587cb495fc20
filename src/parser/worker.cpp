#include "parser/worker.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include "parser/parser.h"
#include "parser/qrdecode.h"
#include "platform/process.h"
#include "platform/worker_process.h"

namespace ivbk::parser {

namespace {

// Free heap a worker keeps between files (a picture's pages come from and go back to the
// system on their own, being larger than the allocator's mapping threshold).
constexpr size_t kKeptFreeHeapBytes = 8u << 20;

void putU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

struct Encoder {
  std::string& out;
  void operator()(const char*, const std::string& v) {
    putU64(out, v.size());
    out += v;
  }
  void operator()(const char*, const std::optional<double>& v) {
    out.push_back(v ? 1 : 0);
    uint64_t bits = 0;
    if (v) std::memcpy(&bits, &*v, sizeof bits);
    putU64(out, bits);
  }
};

struct Decoder {
  std::string_view in;
  bool ok = true;

  bool getU64(uint64_t& v) {
    if (in.size() < 8) return ok = false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(8);
    return true;
  }
  void operator()(const char*, std::string& v) {
    uint64_t n = 0;
    if (!ok || !getU64(n)) return;
    if (n > in.size()) {
      ok = false;
      return;
    }
    v.assign(in.substr(0, n));
    in.remove_prefix(n);
  }
  void operator()(const char*, std::optional<double>& v) {
    if (!ok || in.empty()) {
      ok = false;
      return;
    }
    const char present = in[0];
    in.remove_prefix(1);
    uint64_t bits = 0;
    if (!getU64(bits) || (present != 0 && present != 1)) {
      ok = false;
      return;
    }
    if (present == 1) {
      double d = 0;
      std::memcpy(&d, &bits, sizeof d);
      v = d;
    }
  }
};

// The jobs' names in requests.
constexpr std::pair<WorkerJob, std::string_view> kJobNames[] = {
    {WorkerJob::PrintPages, "print"},
    {WorkerJob::OfdPreview, "ofd-svg"},
    {WorkerJob::OfdPdf, "ofd-pdf"},
};

}  // namespace

std::string encodeJobRequest(WorkerJob job, const std::string& path) {
  std::string out(1, '\0');
  for (const auto& [j, name] : kJobNames) {
    if (j == job) out += name;
  }
  out.push_back('\0');
  return out + path;
}

std::optional<JobRequest> decodeJobRequest(std::string_view request) {
  if (!request.starts_with('\0')) return std::nullopt;
  const size_t end = request.find('\0', 1);
  if (end == std::string_view::npos) return std::nullopt;
  for (const auto& [job, name] : kJobNames) {
    if (request.substr(1, end - 1) == name) return JobRequest{job, std::string(request.substr(end + 1))};
  }
  return std::nullopt;
}

std::string encodeJobReply(const JobReply& reply) {
  std::string out;
  putU64(out, reply.peakResidentBytes);
  out.push_back(reply.error.empty() ? '+' : '-');
  Encoder put{out};
  put("", reply.error.empty() ? reply.bytes : reply.error);
  putU64(out, reply.notes.size());
  for (const auto& note : reply.notes) put("", note);
  return out;
}

std::optional<JobReply> decodeJobReply(std::string_view bytes) {
  JobReply reply;
  Decoder in{bytes};
  if (!in.getU64(reply.peakResidentBytes) || in.in.empty()) return std::nullopt;
  const char kind = in.in[0];
  in.in.remove_prefix(1);
  std::string body;
  in("", body);
  uint64_t count = 0;
  // Each note takes at least its length's eight bytes.
  if (!in.ok || !in.getU64(count) || count > in.in.size() / 8) return std::nullopt;
  reply.notes.resize(count);
  for (auto& note : reply.notes) in("", note);
  if (!in.ok || !in.in.empty()) return std::nullopt;
  if (kind == '+') {
    reply.bytes = std::move(body);
  } else if (kind == '-' && !body.empty()) {
    reply.error = std::move(body);
  } else {
    return std::nullopt;
  }
  return reply;
}

std::string encodeReply(const WorkerReply& reply) {
  std::string out;
  out.reserve(512);
  putU64(out, reply.peakResidentBytes);
  forEachField(reply.record, Encoder{out});
  return out;
}

std::optional<WorkerReply> decodeReply(std::string_view bytes) {
  WorkerReply reply;
  Decoder in{bytes};
  if (!in.getU64(reply.peakResidentBytes)) return std::nullopt;
  forEachField(reply.record, in);
  if (!in.ok || !in.in.empty()) return std::nullopt;
  return reply;
}

int runRecognitionWorker() {
  // The main process ends its workers itself; an interrupt from the terminal is its to handle.
  std::signal(SIGINT, SIG_IGN);
  // Pictures and page bitmaps of megabytes come from the system and go back to it when
  // freed, so that an idle worker holds no more than its libraries and the PDF engine.
  platform::limitAllocatorArenas();
  auto channel = platform::WorkerChannel::inherited();
  if (!channel) {
    std::fprintf(stderr, "%s\n", wrapped("识别进程无法启动", channel.error()).c_str());
    return 2;
  }
  platform::WorkerChannel& ch = *channel;
  setFullSizeGate([&ch]() -> FullSizeToken {
    if (!ch.send(kFullSizeAsk)) return nullptr;
    auto answer = ch.receive(kMaxRequestBytes);
    if (!answer || !*answer || **answer != kFullSizeGranted) return nullptr;
    // The main process takes the slot back when the record arrives.
    return FullSizeToken(&ch, [](void*) {});
  });
  for (;;) {
    auto request = channel->receive(kMaxRequestBytes);
    if (!request) return 1;
    if (!*request) return 0;  // the main process is done with this worker
    std::string answer;
    if (auto job = decodeJobRequest(**request)) {
      JobReply reply = runWorkerJob(*job);
      reply.peakResidentBytes = platform::peakResidentBytes();
      answer = encodeJobReply(reply);
    } else {
      WorkerReply reply{parseFileInProcess(**request), 0};
      reply.peakResidentBytes = platform::peakResidentBytes();
      answer = encodeReply(reply);
    }
    if (!channel->send(answer)) return 1;
    // What the file's smaller blocks left free in the heap goes back too, once it is more
    // than an ordinary PDF leaves: trimming after every file took 4 of a PDF's 9 core-ms.
    platform::releaseFreeMemory(kKeptFreeHeapBytes);
  }
}

}  // namespace ivbk::parser
