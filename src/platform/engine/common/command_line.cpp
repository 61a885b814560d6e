#include "platform/engine/command_line.h"

#include "platform/os/os.h"

namespace engine {
namespace {

// "--name" and "-name" are switches, as in the engine's own syntax; the prefix is not
// part of the name.
size_t SwitchPrefixLength(const std::wstring& s) {
  if (s.size() > 2 && s.compare(0, 2, L"--") == 0) return 2;
  if (s.size() > 1 && s[0] == L'-' && s[1] != L'-') return 1;
  return 0;
}

std::wstring StripPrefix(const std::wstring& name) { return name.substr(SwitchPrefixLength(name)); }

// Splits one command-line text the way the original platform did: blanks separate,
// double quotes group, and backslashes are literal except before a quote (2n of them and
// a quote give n and toggle quoting; 2n+1 give n and a literal quote).
std::vector<std::wstring> SplitCommandLine(const std::wstring& text) {
  std::vector<std::wstring> words;
  std::wstring cur;
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c == L'\\') {
      size_t n = 0;
      while (i < text.size() && text[i] == L'\\') ++n, ++i;
      if (i < text.size() && text[i] == L'"') {
        cur.append(n / 2, L'\\');
        if (n % 2) cur += L'"';
        else quoted = !quoted;
      } else {
        cur.append(n, L'\\');
        --i;
      }
      inWord = true;
    } else if (c == L'"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == L' ' || c == L'\t' || c == L'\n' || c == L'\r')) {
      if (inWord) words.push_back(cur);
      cur.clear();
      inWord = false;
    } else {
      cur += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(cur);
  return words;
}

// The inverse of SplitCommandLine for one word.
std::wstring QuoteWord(const std::wstring& w) {
  std::wstring q = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : w) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      q.append(backslashes * 2 + 1, L'\\');
    } else {
      q.append(backslashes, L'\\');
    }
    backslashes = 0;
    q += c;
  }
  q.append(backslashes * 2, L'\\');
  q += L'"';
  return q;
}

}  // namespace

std::shared_ptr<CommandLine> CommandLine::Create() { return std::make_shared<CommandLine>(); }

void CommandLine::InitFromString(const std::wstring& commandLine) {
  program_.clear();
  switches_.clear();
  args_.clear();
  std::vector<std::wstring> words = SplitCommandLine(commandLine);
  if (words.empty()) return;
  program_ = words[0];
  bool switchesDone = false;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::wstring& w = words[i];
    if (!switchesDone && w == L"--") {
      switchesDone = true;
      continue;
    }
    size_t prefix = switchesDone ? 0 : SwitchPrefixLength(w);
    if (prefix == 0) {
      args_.push_back(w);
      continue;
    }
    size_t eq = w.find(L'=', prefix);
    if (eq == std::wstring::npos)
      switches_.emplace_back(w.substr(prefix), std::wstring());
    else
      switches_.emplace_back(w.substr(prefix, eq - prefix), w.substr(eq + 1));
  }
}

void CommandLine::InitFromArgv(int argc, const char* const* argv) {
  // Rebuilt as one text so both entry points read switches the same way; each word is
  // quoted so blanks inside it survive.
  std::wstring text;
  for (int i = 0; argv && i < argc; ++i) {
    if (!argv[i]) continue;
    std::wstring q = QuoteWord(os::FromUtf8(argv[i]));
    if (!text.empty()) text += L' ';
    text += q;
  }
  InitFromString(text);
}

bool CommandLine::HasSwitch(const std::wstring& name) const {
  std::wstring key = StripPrefix(name);
  for (const auto& s : switches_)
    if (s.first == key) return true;
  return false;
}

std::wstring CommandLine::GetSwitchValue(const std::wstring& name) const {
  // A switch given twice takes its last value.
  std::wstring key = StripPrefix(name);
  for (auto it = switches_.rbegin(); it != switches_.rend(); ++it)
    if (it->first == key) return it->second;
  return std::wstring();
}

void CommandLine::AppendSwitch(const std::wstring& name) {
  switches_.emplace_back(StripPrefix(name), std::wstring());
}

void CommandLine::AppendSwitchWithValue(const std::wstring& name, const std::wstring& value) {
  switches_.emplace_back(StripPrefix(name), value);
}

}  // namespace engine
