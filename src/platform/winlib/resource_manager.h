// The skin's files: one zip archive held in memory, opened with its password, and the
// resource list ("res.xml") that names its images. Main thread only.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace winlib {

class ResourceManager {
 public:
  static ResourceManager* GetInstance();

  // Uses the bytes in place, without a copy: they must stay valid until Release (the
  // embedded skin lives as long as the process). False when they are no zip archive;
  // a wrong password shows only when an entry is read.
  bool SetResourceZip(const void* data, size_t size, const std::string& password);

  // Reads the resource list, e.g. "res.xml": <Res><Image name="..." value="path"/></Res>.
  // False when the file cannot be read from the archive or is no valid list.
  bool LoadResource(const std::wstring& file);

  // Forgets the archive and the list.
  void Release();

  // One entry of the archive, whole. Names use '/' (a '\' is taken as '/') and match
  // without regard to letter case. False when there is no archive, no such entry, or it
  // cannot be decrypted and checked.
  bool GetFile(const std::wstring& name, std::string& bytes) const;

  // The archive path of an image: its name in the resource list, else `id` itself.
  std::wstring GetImagePath(const std::wstring& id) const;

  ResourceManager(const ResourceManager&) = delete;
  ResourceManager& operator=(const ResourceManager&) = delete;

 private:
  ResourceManager();
  ~ResourceManager();
  struct Archive;
  std::unique_ptr<Archive> m_archive;
  std::map<std::wstring, std::wstring> m_images;
};

}  // namespace winlib
