// A window that only records what is posted to it, for code that talks to the main
// window through messages. Registered for its whole life, so posts to it succeed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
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
    // What a message posted with PostValue carried; null for the others.
    std::shared_ptr<const winlib::MessageValue> value;

    // The carried value when it is a T, else null.
    template <class T>
    const T* Value() const {
      return value ? value->Get<T>() : nullptr;
    }
  };

  RecordingWindow() { winlib::RegisterWindow(this); }
  ~RecordingWindow() override { winlib::UnregisterWindow(this); }
  RecordingWindow(const RecordingWindow&) = delete;
  RecordingWindow& operator=(const RecordingWindow&) = delete;

  winlib::LRESULT HandleMessage(winlib::UINT, winlib::WPARAM, winlib::LPARAM) override {
    return 0;
  }
  void HandleValue(winlib::UINT msg, winlib::WPARAM wParam, winlib::MessageValue value) override {
    Record({msg, wParam, 0, std::make_shared<const winlib::MessageValue>(std::move(value))});
  }
  bool Enqueue(winlib::UINT msg, winlib::WPARAM wParam, winlib::LPARAM lParam) override {
    Record({msg, wParam, lParam, nullptr});
    return true;
  }
  // There is no thread of its own to wait for: the task runs on the poster's.
  bool EnqueueTask(std::function<void()> task) override {
    task();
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
  void Record(Message m) {
    {
      std::lock_guard<std::mutex> g(lock_);
      messages_.push_back(std::move(m));
    }
    changed_.notify_all();
  }

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Message> messages_;
};

}  // namespace testsupport
