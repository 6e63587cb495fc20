#pragma once
// Background tasks of App; all are joined before App goes away.
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace ivbk::app {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  BackgroundTasks(const BackgroundTasks&) = delete;
  ~BackgroundTasks() { waitAll(); }

  void start(std::function<void()> task) {
    std::lock_guard lock(mu_);
    threads_.emplace_back(std::move(task));
  }

  // Waits for every task started so far.
  void waitAll() {
    std::list<std::jthread> done;
    {
      std::lock_guard lock(mu_);
      done.swap(threads_);
    }
    done.clear();
  }

 private:
  std::mutex mu_;
  std::list<std::jthread> threads_;
};

}  // namespace ivbk::app
