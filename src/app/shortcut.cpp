#include "app/shortcut.h"

#include <string>

#include "app/config_mgr.h"
#include "platform/os/os.h"

namespace {

constexpr wchar_t kLauncherSuffix[] = L".desktop";
constexpr wchar_t kDescription[] = L"描述";
constexpr wchar_t kIconFile[] = L"quenda.png";

// The escapes every string value of a desktop entry takes.
std::wstring EscapeValue(const std::wstring& s) {
  std::wstring out;
  for (size_t i = 0; i < s.size(); ++i) {
    switch (s[i]) {
      case L'\\': out += L"\\\\"; break;
      case L'\n': out += L"\\n"; break;
      case L'\t': out += L"\\t"; break;
      case L'\r': out += L"\\r"; break;
      case L' ':
        out += i == 0 ? L"\\s" : L" ";  // a leading space would be trimmed away
        break;
      default: out += s[i];
    }
  }
  return out;
}

// The program as the first word of Exec: quoted when it holds a reserved character,
// '%' doubled so it is not read as a field code. The string escapes come on top.
std::wstring ExecArgument(const std::wstring& program) {
  static const std::wstring kReserved = L" \t\n\"'\\><~|&;$*?#()`";
  const bool quote = program.find_first_of(kReserved) != std::wstring::npos;
  std::wstring arg;
  if (quote) arg += L'"';
  for (wchar_t c : program) {
    if (c == L'%') {
      arg += L"%%";
      continue;
    }
    if (quote && (c == L'"' || c == L'`' || c == L'$' || c == L'\\')) arg += L'\\';
    arg += c;
  }
  if (quote) arg += L'"';
  return EscapeValue(arg);
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t sep = path.rfind(os::kSep);
  if (sep == std::wstring::npos) return path;
  return sep == 0 ? std::wstring(1, os::kSep) : path.substr(0, sep);
}

std::wstring LauncherName(const std::wstring& lnkPath) {
  const size_t sep = lnkPath.rfind(os::kSep);
  std::wstring name = sep == std::wstring::npos ? lnkPath : lnkPath.substr(sep + 1);
  const std::wstring suffix = kLauncherSuffix;
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    name.resize(name.size() - suffix.size());
  return name;
}

std::wstring LauncherPath(const std::wstring& desktop, const wchar_t* name) {
  return desktop + os::kSep + name + kLauncherSuffix;
}

}  // namespace

int CreateShortcutFile(const wchar_t* targetPath, const wchar_t* lnkPath, int /*iconIndex*/) {
  if (!targetPath || !*targetPath || !lnkPath || !*lnkPath) return kShortcutInvalidParameter;
  const std::wstring target = targetPath;
  const std::wstring folder = FolderOf(target);
  std::wstring text = L"[Desktop Entry]\n";
  text += L"Type=Application\n";
  text += L"Version=1.0\n";
  text += L"Name=" + EscapeValue(LauncherName(lnkPath)) + L"\n";
  text += L"Comment=" + EscapeValue(kDescription) + L"\n";
  text += L"Exec=" + ExecArgument(target) + L"\n";
  text += L"Path=" + EscapeValue(folder) + L"\n";
  text += L"Icon=" + EscapeValue(folder + os::kSep + kIconFile) + L"\n";
  text += L"Terminal=false\n";
  // Desktops start only launchers that carry the executable bit.
  if (!os::WriteFileAtomically(lnkPath, os::ToUtf8(text), 0755)) return kShortcutWriteFault;
  return 0;
}

int CreateDesktopShortcut(const wchar_t* targetPath, const wchar_t* name, int iconIndex) {
  if (!name || !*name) return kShortcutInvalidParameter;
  const std::wstring desktop = os::GetDesktopFolder();
  if (desktop.empty()) return kShortcutPathNotFound;
  // A fresh account may not have its desktop folder yet.
  if (!os::IsDirectory(desktop)) CreateDirectories((desktop + os::kSep).c_str());
  CreateShortcutFile(targetPath, LauncherPath(desktop, name).c_str(), iconIndex);
  // The file appearing is all the desktop needs to notice it: file managers watch
  // their folders, so there is nothing to announce.
  return 0;
}

bool IsDesktopShortcutExists(const wchar_t* /*exePath*/, const wchar_t* name) {
  if (!name || !*name) return false;
  const std::wstring desktop = os::GetDesktopFolder();
  if (desktop.empty()) return false;
  return os::PathExists(LauncherPath(desktop, name));
}
