// A folder chooser that answers as scripted instead of asking a person: confirms with a
// given folder, or cancels. Records what it was asked.
#pragma once

#include <optional>
#include <string>

#include "platform/os/os.h"

namespace testsupport {

class ScriptedChooser : public os::FolderChooser {
 public:
  // nullopt: the user cancels.
  explicit ScriptedChooser(std::optional<std::wstring> answer) : answer_(std::move(answer)) {}

  bool Choose(void* owner, const std::wstring& title, const std::wstring& initial,
              std::wstring& chosen) override {
    ++calls_;
    owner_ = owner;
    title_ = title;
    initial_ = initial;
    if (!answer_) return false;
    chosen = *answer_;
    return true;
  }

  int calls() const { return calls_; }
  void* owner() const { return owner_; }
  const std::wstring& title() const { return title_; }
  const std::wstring& initial() const { return initial_; }

 private:
  std::optional<std::wstring> answer_;
  int calls_ = 0;
  void* owner_ = nullptr;
  std::wstring title_, initial_;
};

}  // namespace testsupport
