// Our own small INI code. It follows the profile functions the settings were written
// for: names match without regard to case, values are trimmed, the first section of a
// name is the one that counts, and an edit rewrites one line and leaves the rest alone.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwctype>
#include <vector>

#include "platform/os/linux/internal.h"
#include "platform/os/os.h"

namespace os::linux_detail {
namespace {

constexpr std::string_view kBlank = " \t\r\v\f";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(kBlank);
  return s.substr(b, e - b + 1);
}

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
  }
  const std::wstring wa = FromUtf8(std::string(a)), wb = FromUtf8(std::string(b));
  if (wa.size() != wb.size()) return false;
  for (size_t i = 0; i < wa.size(); ++i)
    if (std::towlower(static_cast<wint_t>(wa[i])) != std::towlower(static_cast<wint_t>(wb[i])))
      return false;
  return true;
}

struct Line {
  std::string_view full;     // with its line ending
  std::string_view content;  // without it
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view full = text.substr(pos, end - pos);
    std::string_view content = full;
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    if (pos == 0 && content.substr(0, kBom.size()) == kBom) content.remove_prefix(kBom.size());
    lines.push_back({full, content});
    pos = end;
  }
  return lines;
}

enum class Kind { Other, Section, Entry };

// Classifies a line; for a section header `name` is the section, for an entry the key
// and `value` its trimmed value.
Kind Classify(std::string_view content, std::string_view& name, std::string_view& value) {
  std::string_view t = Trim(content);
  if (t.empty() || t[0] == ';' || t[0] == '#') return Kind::Other;
  if (t[0] == '[') {
    size_t close = t.find(']');
    name = Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return Kind::Section;
  }
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return Kind::Other;
  name = Trim(t.substr(0, eq));
  value = Trim(t.substr(eq + 1));
  return Kind::Entry;
}

// Index range [begin, end) of the entries of the first section called `section`;
// begin is the header line. npos when the section is missing.
struct SectionRange {
  size_t header = std::string_view::npos;
  size_t end = 0;
};

SectionRange FindSection(const std::vector<Line>& lines, std::string_view section) {
  SectionRange r;
  std::string_view name, value;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Classify(lines[i].content, name, value) != Kind::Section) continue;
    if (r.header != std::string_view::npos) {
      r.end = i;
      return r;
    }
    if (EqualNoCase(name, section)) r.header = i;
  }
  r.end = lines.size();
  return r;
}

std::string_view LineEnding(const std::vector<Line>& lines) {
  for (const Line& l : lines) {
    if (l.full.size() >= 2 && l.full.substr(l.full.size() - 2) == "\r\n") return "\r\n";
    if (!l.full.empty() && l.full.back() == '\n') return "\n";
  }
  return "\n";
}

bool HasBreak(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> IniGet(std::string_view text, std::string_view section,
                                  std::string_view key) {
  if (Trim(key).empty()) return std::nullopt;
  const std::vector<Line> lines = SplitLines(text);
  const SectionRange r = FindSection(lines, Trim(section));
  if (r.header == std::string_view::npos) return std::nullopt;
  std::string_view name, value;
  for (size_t i = r.header + 1; i < r.end; ++i)
    if (Classify(lines[i].content, name, value) == Kind::Entry && EqualNoCase(name, Trim(key)))
      return std::string(value);
  return std::nullopt;
}

bool IniHasSection(std::string_view text, std::string_view section) {
  const std::vector<Line> lines = SplitLines(text);
  return FindSection(lines, Trim(section)).header != std::string_view::npos;
}

bool IniStorable(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  if (section.empty() || HasBreak(section) || section.find(']') != std::string_view::npos)
    return false;
  if (key.empty() || HasBreak(key) || key.find('=') != std::string_view::npos) return false;
  if (key[0] == '[' || key[0] == ';' || key[0] == '#') return false;
  return !HasBreak(value);
}

std::string IniSet(std::string_view text, std::string_view section, std::string_view key,
                   std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  const std::vector<Line> lines = SplitLines(text);
  const std::string_view eol = LineEnding(lines);
  const SectionRange r = FindSection(lines, section);

  std::string out;
  out.reserve(text.size() + key.size() + value.size() + section.size() + 8);
  auto entry = [&](std::string_view k) {
    out.append(k);
    out += '=';
    out.append(value);
  };

  if (r.header == std::string_view::npos) {
    out.append(text);
    if (!out.empty() && out.back() != '\n') out.append(eol);
    if (!lines.empty() && !Trim(lines.back().content).empty()) out.append(eol);
    out += '[';
    out.append(section);
    out += ']';
    out.append(eol);
    entry(key);
    out.append(eol);
    return out;
  }

  std::string_view name, v;
  size_t replace = std::string_view::npos;
  size_t lastUsed = r.header;  // new keys go after the section's last non-blank line
  for (size_t i = r.header + 1; i < r.end; ++i) {
    Kind kind = Classify(lines[i].content, name, v);
    if (!Trim(lines[i].content).empty()) lastUsed = i;
    if (kind == Kind::Entry && EqualNoCase(name, key)) {
      replace = i;
      break;
    }
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == replace) {
      // Keep the key as the file spells it, the indentation and the line's own ending.
      const std::string_view full = lines[i].full, content = lines[i].content;
      const size_t start = static_cast<size_t>(content.data() - full.data());  // after a BOM
      const size_t lead = content.find_first_not_of(kBlank);
      Classify(content, name, v);
      out.append(full.substr(0, start));
      out.append(content.substr(0, lead));
      entry(name);
      out.append(full.substr(start + content.size()));
      continue;
    }
    out.append(lines[i].full);
    if (replace == std::string_view::npos && i == lastUsed) {
      if (out.back() != '\n') out.append(eol);
      entry(key);
      out.append(eol);
    }
  }
  return out;
}

bool IniUpdateFile(const std::string& path, std::string_view section, std::string_view key,
                   std::string_view value) {
  if (path.empty() || !IniStorable(section, key, value)) return false;

  // The lock is taken on the folder: the file itself is replaced by every write, so a
  // lock on it would guard an inode that is already gone.
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int lockFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lockFd >= 0) {
    while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  struct Unlock {
    int fd;
    ~Unlock() {
      if (fd >= 0) close(fd);  // closing drops the flock
    }
  } unlock{lockFd};

  std::string text;
  unsigned mode = 0644;
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists) {
    // A file we cannot read must not be replaced by one holding only our key.
    if (!ReadWholeFile(path, text)) return false;
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return false;
  }
  std::string updated = IniSet(text, section, key, value);
  if (exists && updated == text) return true;
  return WriteWholeFileAtomically(path, updated, mode);
}

}  // namespace os::linux_detail
