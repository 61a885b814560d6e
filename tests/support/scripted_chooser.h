// A folder chooser that answers as scripted instead of asking a person: confirms with a
// given folder, or cancels. Answers at once, or, when held, only once the test says so, as
// a person would after a while. Records what it was asked.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/os/os.h"

namespace testsupport {

class ScriptedChooser : public os::FolderChooser {
 public:
  // nullopt: the user cancels.
  explicit ScriptedChooser(std::optional<std::wstring> answer, bool held = false)
      : answer_(std::move(answer)), held_(held) {}

  void Choose(void* owner, const std::wstring& title, const std::wstring& initial,
              os::FolderAnswer answered) override {
    ++calls_;
    owner_ = owner;
    title_ = title;
    initial_ = initial;
    pending_ = std::move(answered);
    if (!held_) Answer();
  }

  // Answers the open chooser, if any; true if one was open.
  bool Answer() {
    if (!pending_) return false;
    os::FolderAnswer answered = std::move(pending_);
    pending_ = nullptr;
    answered(answer_);
    return true;
  }
  bool open() const { return static_cast<bool>(pending_); }
  void set_answer(std::optional<std::wstring> answer) { answer_ = std::move(answer); }

  int calls() const { return calls_; }
  void* owner() const { return owner_; }
  const std::wstring& title() const { return title_; }
  const std::wstring& initial() const { return initial_; }

 private:
  std::optional<std::wstring> answer_;
  bool held_;
  os::FolderAnswer pending_;
  int calls_ = 0;
  void* owner_ = nullptr;
  std::wstring title_, initial_;
};

}  // namespace testsupport
