#pragma once
// An answer written before it is asked for. The page's first question at start is the
// library's stored records, and a large library takes a while to write them out: they are
// written while the window opens, and the call takes them. A prepared answer is handed out
// once, and only while what it was written from is unchanged, as told by a version read
// before the writing began (the store's data version for the records).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/background.h"
#include "common/error.h"
#include "shell/dispatcher.h"

namespace ivbk::app {

class PreparedAnswer {
 public:
  using Version = std::function<Result<uint64_t>()>;
  using Write = std::function<Result<shell::JsonText>()>;

  // Runs `write` on a task of `tasks`, having read `version` first.
  void prepare(std::string key, Version version, Write write, BackgroundTasks& tasks);
  // The answer prepared for `key` when the version is still the one read before it was
  // written, waiting for one still being written; empty otherwise (the caller writes its
  // own). Either way the prepared answer is gone afterwards.
  std::optional<shell::JsonText> take(std::string_view key);

 private:
  std::mutex mu_;
  std::condition_variable written_;
  bool writing_ = false;
  std::string key_;
  Version version_;
  uint64_t writtenAt_ = 0;
  std::optional<shell::JsonText> answer_;
};

}  // namespace ivbk::app
