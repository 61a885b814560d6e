// The download folder's rules. A downloaded template is known by its name alone: exactly
// one "@", the template id before it and the file name after it. Everything else in the
// folder belongs to the user and is never touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One downloaded template: "<id>@<fileName>" in the download folder.
struct DownloadFileInfo {
  std::wstring id;
  std::wstring fileName;
  std::wstring path;  // download folder + '/' + name on disk
};

// A download in progress keeps its data, and the validator of the server's reply that
// it can be resumed with, under hidden names beside the template's final name
// "<id>@<fileName>": the folder's rules never take them for a template, and the final
// rename stays on one file system.
inline constexpr wchar_t kPartialSuffix[] = L".quenda-partial";
inline constexpr wchar_t kValidatorSuffix[] = L".quenda-validator";
std::wstring PartialDownloadPath(const std::wstring& dir, const std::wstring& name);
std::wstring ValidatorPath(const std::wstring& dir, const std::wstring& name);

// The operations on one download folder. Which folder that is, is the settings' concern
// (CConfigMgr::GetDownloadDir).
class CDownloadFolder {
 public:
  explicit CDownloadFolder(std::wstring dir) : m_Dir(std::move(dir)) {}

  // Appends the regular files whose names hold exactly one "@" and match `pattern`
  // ("*.*" for all), in directory order. Links, folders, hidden names and leftovers of
  // interrupted downloads ("..._temp") are not templates.
  void FindFiles(std::vector<DownloadFileInfo>& list, const std::wstring& pattern) const;
  // Bytes of the listed templates. 0 when the folder cannot be read.
  int64_t GetSize() const;
  // Deletes the listed templates and what interrupted downloads left; folders, links,
  // and the data of a download that is running stay.
  void Clean() const;
  void Open() const;
  // Opens the first listed entry whose id equals `id` exactly. False if none does.
  bool OpenFile(const std::wstring& id) const;

 private:
  std::wstring m_Dir;
};
