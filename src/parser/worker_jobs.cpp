// The jobs a worker does besides recognising: each opens a file from outside, so each runs
// where a hostile file costs only the worker.
#include <new>

#include "parser/ofd/ofd.h"
#include "parser/printpages.h"
#include "parser/worker.h"

namespace ivbk::parser {

namespace {

JobReply fromDrawing(Result<OfdDrawing> drawing) {
  if (!drawing) return JobReply{.error = drawing.error().message};
  return JobReply{.bytes = std::move(drawing->bytes), .notes = std::move(drawing->skipped)};
}

}  // namespace

JobReply runWorkerJob(const JobRequest& request) {
  try {
    switch (request.job) {
      case WorkerJob::PrintPages: {
        std::vector<std::string> skipped;
        auto pdf = printPagesOf(request.path, &skipped);
        if (!pdf) return JobReply{.error = pdf.error().message};
        return JobReply{.bytes = std::move(*pdf), .notes = std::move(skipped)};
      }
      case WorkerJob::OfdPreview: return fromDrawing(renderOFDPageSvg(request.path));
      case WorkerJob::OfdPdf: return fromDrawing(renderOFDPdf(request.path));
    }
  } catch (const std::bad_alloc&) {
    return JobReply{.error = "内存不足"};
  }
  return JobReply{.error = "未知的任务"};
}

}  // namespace ivbk::parser
