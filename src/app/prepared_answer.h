#pragma once
// An answer written before it is asked for. The page's first questions at start are the
// library's listing and stored records, and a large library takes a while to write them
// out: they are written while the window opens, and the calls take them. A prepared answer
// is handed out once, and only while what it was written from is unchanged, as told by a
// version read before the writing began.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "shell/dispatcher.h"

namespace ivbk::app {

class PreparedAnswer {
 public:
  using Version = std::function<Result<uint64_t>()>;
  using Write = std::function<Result<shell::JsonText>()>;

  // The answer for `key` is on its way: a take waits for write() from now on.
  void begin(std::string key, Version version);
  // Writes the answer begun, having read its version first; nothing when none was begun.
  void write(const Write& write);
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
