#pragma once
// A descriptor a waiting poll() loop is woken through from another thread.
namespace ivbk::platform {

class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // Readable (POLLIN) from signal() until clear().
  int fd() const { return fd_; }
  void signal();
  void clear();

 private:
  int fd_;
};

}  // namespace ivbk::platform
