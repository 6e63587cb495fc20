#pragma once
// The recognition worker: a process of its own that recognises the files the main process
// hands it, one at a time, and answers each with the record. A file that makes the PDF
// engine or a decoder run wild takes only this process down.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/types.h"

namespace ivbk::parser {

// The command-line argument that starts the program as a recognition worker.
inline constexpr std::string_view kWorkerFlag = "--recognition-worker";

// Requests are paths; nothing longer is a path.
inline constexpr size_t kMaxRequestBytes = 64 * 1024;
// Before a full-size picture decode a worker asks its main process for one of the few
// full-size slots shared by all workers (see FullSizeGate) and waits for the answer; the
// slot is the worker's until its record goes back. Neither message can be a record.
inline constexpr std::string_view kFullSizeAsk = "F?";
inline constexpr std::string_view kFullSizeGranted = "F+";
inline constexpr std::string_view kFullSizeRefused = "F-";

// A record is a few kilobytes, the printed pages of a file about the file's size; a worker
// that says more is not believed.
inline constexpr size_t kMaxReplyBytes = 256 * 1024 * 1024;

// The worker's main loop on the channel the main process set up: recognises each path it
// receives and sends back the record, until the main process closes the channel. Returns
// the process exit code.
int runRecognitionWorker();

struct WorkerReply {
  InvoiceData record;
  uint64_t peakResidentBytes = 0;  // the worker's own, so the main process can recycle it
};

// Besides recognising, a worker does the other work that opens files from outside. A job
// request begins with a NUL, which no path holds, then the job's name and another NUL, then
// the path.
enum class WorkerJob {
  PrintPages,  // the PDF of the pages a person prints of the file (printPagesOf)
  OfdPreview,  // page 1 of an OFD as SVG
  OfdPdf,      // every page of an OFD as PDF
};
std::string encodeJobRequest(WorkerJob job, const std::string& path);
struct JobRequest {
  WorkerJob job;
  std::string path;
};
// None for a path to recognise (or a job this worker does not know).
std::optional<JobRequest> decodeJobRequest(std::string_view request);

struct JobReply {
  std::string bytes;               // the result, when made
  std::string error;               // why not, otherwise
  std::vector<std::string> notes;  // what a drawing had to leave out, for the log
  uint64_t peakResidentBytes = 0;
};
std::string encodeJobReply(const JobReply& reply);
std::optional<JobReply> decodeJobReply(std::string_view bytes);

// Does the job in this process (what the worker does with a job request).
JobReply runWorkerJob(const JobRequest& request);

// Bytes, not JSON: a file name need not be UTF-8 and must come back exactly as it went.
std::string encodeReply(const WorkerReply& reply);
// None when the bytes are not a whole reply.
std::optional<WorkerReply> decodeReply(std::string_view bytes);

}  // namespace ivbk::parser
