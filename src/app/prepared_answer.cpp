/*
 * Holds one answer computed ahead of its request. begin() marks a write as pending for a key.
 * write() computes the answer outside the lock, under the version read first. take() waits out any
 * pending write, then hands the answer over once, and only for the same key and an unchanged
 * version.
 */
#include "app/prepared_answer.h"

namespace ivbk::app {

void PreparedAnswer::begin(std::string key, Version version) {
  std::lock_guard lock(mu_);
  writing_ = true;
  key_ = std::move(key);
  version_ = std::move(version);
  answer_.reset();
}

void PreparedAnswer::write(const Write& write) {
  {
    std::lock_guard lock(mu_);
    if (!writing_) return;
  }
  // The version comes first: a change after it makes the answer stale even if the
  // answer saw it.
  auto before = version_();
  // A failed version read stands in for the answer, so write() is never called and nothing is
  // stored.
  auto answer = before ? write() : Result<shell::JsonText>(std::unexpected(before.error()));
  std::lock_guard lock(mu_);
  writing_ = false;
  if (answer) {
    writtenAt_ = *before;
    answer_ = std::move(*answer);
  }
  written_.notify_all();
}

std::optional<shell::JsonText> PreparedAnswer::take(std::string_view key) {
  std::unique_lock lock(mu_);
  written_.wait(lock, [this] { return !writing_; });
  std::optional<shell::JsonText> answer = std::move(answer_);
  answer_.reset();
  if (!answer || key != key_) return std::nullopt;
  auto now = version_();
  if (!now || *now != writtenAt_) return std::nullopt;
  return answer;
}

}  // namespace ivbk::app
