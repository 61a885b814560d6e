// The process command line in the engine's switch syntax: "--name=value" or "--name".
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace engine {

class CommandLine {
 public:
  static std::shared_ptr<CommandLine> Create();
  // Whole command line as one text (program first); quoted arguments keep their spaces.
  void InitFromString(const std::wstring& commandLine);
  void InitFromArgv(int argc, const char* const* argv);

  std::wstring GetProgram() const { return program_; }
  bool HasSwitch(const std::wstring& name) const;
  std::wstring GetSwitchValue(const std::wstring& name) const;  // empty when absent
  void AppendSwitch(const std::wstring& name);
  void AppendSwitchWithValue(const std::wstring& name, const std::wstring& value);
  // Switches in the order they were given or appended.
  const std::vector<std::pair<std::wstring, std::wstring>>& GetSwitches() const {
    return switches_;
  }
  const std::vector<std::wstring>& GetArguments() const { return args_; }

 private:
  std::wstring program_;
  std::vector<std::pair<std::wstring, std::wstring>> switches_;
  std::vector<std::wstring> args_;
};

}  // namespace engine
