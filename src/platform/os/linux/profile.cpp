// Profile files (config.ini) and the per-user registry store, both on the INI code.
#include <sys/stat.h>

#include "platform/os/linux/internal.h"
#include "platform/os/os.h"

namespace os {

using namespace linux_detail;

namespace {

std::optional<std::string> ReadValue(const std::wstring& section, const std::wstring& key,
                                     const std::wstring& file) {
  std::string text;
  if (file.empty() || !ReadWholeFile(ToUtf8(file), text)) return std::nullopt;
  return IniGet(text, ToUtf8(section), ToUtf8(key));
}

// A profile value wrapped in a pair of the same quotation marks is read without them,
// so a hand-edited Url="http://..." means the address, not an address in quotes. The
// registry store keeps its values as they are.
std::optional<std::string> ReadProfileValue(const std::wstring& section,
                                            const std::wstring& key,
                                            const std::wstring& file) {
  std::optional<std::string> v = ReadValue(section, key, file);
  if (v && v->size() >= 2 && (v->front() == '"' || v->front() == '\'') &&
      v->back() == v->front())
    *v = v->substr(1, v->size() - 2);
  return v;
}

std::string RegistryFile() {
  const std::string config = ConfigFolder();
  return config.empty() ? std::string() : config + "/quenda/registry.ini";
}

// Bytes the value takes as a UTF-16 string with its terminator, as the registry counts.
size_t Utf16Bytes(const std::wstring& s) {
  size_t units = 1;
  for (wchar_t c : s) units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
  return units * 2;
}

}  // namespace

std::wstring GetProfileString(const std::wstring& section, const std::wstring& key,
                              const std::wstring& def, const std::wstring& file,
                              size_t maxChars) {
  if (maxChars == 0) return {};
  std::optional<std::string> v = ReadProfileValue(section, key, file);
  std::wstring result = v ? FromUtf8(*v) : def;
  if (result.size() > maxChars - 1) result.resize(maxChars - 1);
  return result;
}

int GetProfileInt(const std::wstring& section, const std::wstring& key, int def,
                  const std::wstring& file) {
  std::optional<std::string> v = ReadProfileValue(section, key, file);
  if (!v || v->empty()) return def;
  const std::string& s = *v;
  size_t i = 0;
  bool negative = false;
  if (s[i] == '-' || s[i] == '+') negative = s[i++] == '-';
  // Unsigned arithmetic: an out-of-range number wraps instead of being undefined.
  uint32_t n = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    n = n * 10u + static_cast<uint32_t>(s[i] - '0');
  if (negative) n = 0u - n;
  return static_cast<int>(n);
}

bool WriteProfileString(const std::wstring& section, const std::wstring& key,
                        const std::wstring& value, const std::wstring& file) {
  if (file.empty()) return false;
  return IniUpdateFile(ToUtf8(file), ToUtf8(section), ToUtf8(key), ToUtf8(value));
}

bool RegistryGetString(const std::wstring& key, const std::wstring& name, std::wstring& value,
                       size_t maxBytes) {
  const std::string file = RegistryFile();
  if (file.empty()) return false;
  std::optional<std::string> v = ReadValue(key, name, FromUtf8(file));
  if (!v) return false;
  std::wstring text = FromUtf8(*v);
  if (Utf16Bytes(text) > maxBytes) return false;
  value = std::move(text);
  return true;
}

bool RegistrySetString(const std::wstring& key, const std::wstring& name,
                       const std::wstring& value) {
  const std::string file = RegistryFile();
  if (file.empty() || !MakeFolders(file.substr(0, file.rfind('/')), 0700)) return false;
  return IniUpdateFile(file, ToUtf8(key), ToUtf8(name), ToUtf8(value));
}

bool RegistryKeyExists(const std::wstring& key) {
  std::string text;
  const std::string file = RegistryFile();
  return !file.empty() && ReadWholeFile(file, text) && IniHasSection(text, ToUtf8(key));
}

}  // namespace os
