// A window that only records what is posted to it, for code that talks to the main
// window through messages. Registered for its whole life, so posts to it succeed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/winlib/message.h"

namespace testsupport {

class RecordingWindow : public winlib::MessageTarget {
 public:
  struct Message {
    winlib::UINT msg;
    winlib::WPARAM wParam;
    winlib::LPARAM lParam;
  };

  // `release` frees what a recorded message owns (its lParam), once the window goes.
  explicit RecordingWindow(std::function<void(const Message&)> release = {})
      : release_(std::move(release)) {
    winlib::RegisterWindow(this);
  }
  ~RecordingWindow() override {
    winlib::UnregisterWindow(this);
    if (release_)
      for (const Message& m : messages_) release_(m);
  }
  RecordingWindow(const RecordingWindow&) = delete;
  RecordingWindow& operator=(const RecordingWindow&) = delete;

  winlib::LRESULT HandleMessage(winlib::UINT, winlib::WPARAM, winlib::LPARAM) override {
    return 0;
  }
  bool Enqueue(winlib::UINT msg, winlib::WPARAM wParam, winlib::LPARAM lParam) override {
    {
      std::lock_guard<std::mutex> g(lock_);
      messages_.push_back({msg, wParam, lParam});
    }
    changed_.notify_all();
    return true;
  }

  std::vector<Message> messages() const {
    std::lock_guard<std::mutex> g(lock_);
    return messages_;
  }
  bool WaitForMessages(size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, timeout, [&] { return messages_.size() >= n; });
  }
  // Waits until `done` holds for the messages so far.
  bool WaitUntil(const std::function<bool(const std::vector<Message>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, timeout, [&] { return done(messages_); });
  }

 private:
  std::function<void(const Message&)> release_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Message> messages_;
};

}  // namespace testsupport
