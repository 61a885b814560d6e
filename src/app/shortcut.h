// The desktop shortcut: a launcher file on the user's desktop that starts the client in
// its own folder. Free functions, no state.
#pragma once

// Results besides 0 (success).
// The product's title: the window's title and the desktop shortcut's name.
inline constexpr wchar_t kProductTitle[] = L"Corvella模版";

inline constexpr int kShortcutInvalidParameter = 87;  // a null or empty argument
inline constexpr int kShortcutPathNotFound = 3;       // no desktop folder
inline constexpr int kShortcutWriteFault = 29;        // the launcher could not be written

// Writes the launcher `lnkPath` for the program `targetPath`: run in the program's
// folder, with the icon quenda.png beside it, named after the launcher file. An existing
// launcher is replaced whole. `iconIndex` picks nothing here: there is one icon.
int CreateShortcutFile(const wchar_t* targetPath, const wchar_t* lnkPath, int iconIndex);

// "<desktop>/<name>.desktop" for `targetPath`. Returns 0 once the desktop folder is known,
// whatever the write did, as callers treat the request as done.
int CreateDesktopShortcut(const wchar_t* targetPath, const wchar_t* name, int iconIndex);

// Whether "<desktop>/<name>.desktop" exists. Only the name is looked at, not the target.
bool IsDesktopShortcutExists(const wchar_t* exePath, const wchar_t* name);
