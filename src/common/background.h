#pragma once
// Tasks on threads of their own, all joined before their owner goes away.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace ivbk {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  BackgroundTasks(const BackgroundTasks&) = delete;
  ~BackgroundTasks() { waitAll(); }

  void start(std::function<void()> task) {
    std::lock_guard lock(mu_);
    // Threads that have finished are joined here so a long session does not pile them up.
    std::erase_if(tasks_, [](const Task& t) { return t.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back(Task{done, std::jthread([task = std::move(task), done] {
                            task();
                            done->store(true);
                          })});
  }

  // Waits for every task started so far.
  void waitAll() {
    std::list<Task> running;
    {
      std::lock_guard lock(mu_);
      running.swap(tasks_);
    }
    running.clear();
  }

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace ivbk
