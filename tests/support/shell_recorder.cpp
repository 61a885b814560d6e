/*
 * Builds, once per process, a private XDG data and config tree. In it a generated desktop entry,
 * which runs a small recording script, is the default application for every type in HandledTypes,
 * and the process's XDG_DATA_HOME and XDG_CONFIG_HOME are pointed at that tree. Each launch
 * appends its arguments, one per line, to launched.txt. Recorded, WaitFor and SettledRecords poll
 * that file, and SettledRecords opens numbered marker URIs, left out of Recorded, to learn that
 * earlier launches have written their lines.
 */
#include "support/shell_recorder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/os/os.h"
#include "support/temp_dir.h"

namespace testsupport {
namespace fs = std::filesystem;

namespace {
constexpr char kDesktopId[] = "quenda-test-recorder.desktop";
constexpr char kMarkerPrefix[] = "http://marker.invalid/";
}  // namespace

const std::vector<std::string>& ShellRecorder::HandledTypes() {
  // The schemes listed here also route to the recorder, so a test can see whether an address of
  // that scheme was handed over instead of some real handler running.
  static const std::vector<std::string> types = {
      "application/octet-stream",
      "application/x-zerosize",
      "text/plain",
      "inode/directory",
      "application/zip",
      "application/vnd.openxmlformats-officedocument.presentationml.presentation",
      "application/vnd.ms-powerpoint",
      "application/pdf",
      "x-scheme-handler/http",
      "x-scheme-handler/https",
      "x-scheme-handler/mailto",
      // Schemes a page must not hand over, though the desktop would run their handler.
      "x-scheme-handler/smb",
      "x-scheme-handler/ssh",
      "x-scheme-handler/quenda-madeup",
  };
  return types;
}

ShellRecorder& ShellRecorder::Instance() {
  // A function-local static is built on first use and destroyed at process exit, which removes the
  // whole tree.
  static ShellRecorder recorder;
  return recorder;
}

ShellRecorder::ShellRecorder() {
  // mkdtemp replaces the XXXXXX in place, so it is given the string's own writable buffer.
  std::string tmpl = (fs::temp_directory_path() / "quenda-shell-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  record_ = root_ + "/launched.txt";
  const std::string data = root_ + "/data", config = root_ + "/config";
  const std::string script = root_ + "/record.sh";

  // The script appends each argument on its own line; with %u in Exec, each launch passes one URI.
  WriteTextFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record_ +
                            "'; done\n");
  chmod(script.c_str(), 0755);

  std::string types;
  std::string defaults = "[Default Applications]\n";
  for (const std::string& t : HandledTypes()) {
    types += t + ";";
    defaults += t + "=" + kDesktopId + "\n";
  }
  // MimeType lists every handled type joined by ';', and the same list makes this entry the
  // default in both mimeapps.list files written below.
  WriteTextFile(data + "/applications/" + kDesktopId,
                "[Desktop Entry]\nType=Application\nName=Quenda test recorder\n"
                "NoDisplay=true\nExec=" + script + " %u\nMimeType=" + types + "\n");
  WriteTextFile(data + "/applications/mimeapps.list", defaults);
  WriteTextFile(config + "/mimeapps.list", defaults);
  WriteTextFile(record_, "");

  // The last argument 1 overwrites any existing value; child processes started after this inherit
  // the new folders.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

ShellRecorder::~ShellRecorder() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void ShellRecorder::Clear() { WriteTextFile(record_, ""); }

std::vector<std::string> ShellRecorder::Recorded() const {
  std::vector<std::string> lines;
  for (std::string& l : RawLines())
    if (l.rfind(kMarkerPrefix, 0) != 0) lines.push_back(std::move(l));
  return lines;
}

std::vector<std::string> ShellRecorder::RawLines() const {
  std::vector<std::string> lines;
  const std::string text = ReadTextFile(record_);
  size_t pos = 0;
  // A trailing piece with no '\n' yet is left out until the script finishes that line.
  for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
    lines.push_back(text.substr(pos, nl - pos));  // only whole lines: a write may be under way
  return lines;
}

std::vector<std::string> ShellRecorder::WaitFor(size_t count,
                                                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<std::string> lines = Recorded();
    // On timeout this returns whatever is there, possibly fewer than count lines, and callers
    // check the size.
    if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> ShellRecorder::SettledRecords() {
  // The counter makes each marker unique, so a marker from an earlier call (".../1") cannot end
  // the wait for this one (".../2").
  const std::string marker = kMarkerPrefix + std::to_string(++markers_);
  if (!os::ShellOpen(os::FromUtf8(marker))) throw std::runtime_error("marker not launched");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const std::vector<std::string> raw = RawLines();
    // RawLines is searched because Recorded leaves markers out.
    if (std::find(raw.begin(), raw.end(), marker) != raw.end()) return Recorded();
    if (std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error("marker never arrived");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string ShellRecorder::UriToPath(const std::string& uri) {
  static const std::string kFile = "file://";
  if (uri.compare(0, kFile.size(), kFile) != 0) return uri;
  std::string rest = uri.substr(kFile.size());
  if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    // %XX is decoded only when two hex digits follow: "%20" becomes a space, while a stray '%' or
    // "%zz" is copied as is.
    if (rest[i] == '%' && i + 2 < rest.size() && isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      path += static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

}  // namespace testsupport
