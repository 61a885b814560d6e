/*
 * Reads skin resources out of a zip archive held in memory, through libzip, and keeps a map from
 * image ids to paths taken from an XML list inside it. SetResourceZip must come first: it drops
 * any earlier archive and image map, then opens the caller's buffer, which is not copied and so
 * must outlive the archive. GetFile reads one entry by name, LoadResource fills the image map from
 * one entry, and GetImagePath looks ids up in that map.
 */
#include "platform/winlib/resource_manager.h"

#include <zip.h>

#include <algorithm>
#include <pugixml.hpp>

#include "platform/os/os.h"

namespace winlib {

// Owns the open archive. zip_discard closes it without writing anything back and also frees the
// source the archive took over when it opened.
struct ResourceManager::Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    if (zip) zip_discard(zip);
  }
};

ResourceManager::ResourceManager() = default;
ResourceManager::~ResourceManager() = default;

ResourceManager* ResourceManager::GetInstance() {
  static ResourceManager instance;
  return &instance;
}

bool ResourceManager::SetResourceZip(const void* data, size_t size, const std::string& password) {
  Release();
  if (!data || size == 0) return false;
  zip_error_t error;
  zip_error_init(&error);
  // freep 0: the bytes are the caller's and are not copied.
  zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return false;
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!zip) {
    // zip_open_from_source leaves the source with the caller when it fails, so it is freed here.
    // On success the archive owns it.
    zip_source_free(source);
    os::DebugOutput(L"winlib: the skin archive cannot be opened");
    zip_error_fini(&error);
    return false;
  }
  zip_error_fini(&error);
  auto archive = std::make_unique<Archive>();
  archive->zip = zip;
  // An empty password means none: entries that need one then cannot be read.
  zip_set_default_password(zip, password.empty() ? nullptr : password.c_str());
  m_archive = std::move(archive);
  return true;
}

bool ResourceManager::GetFile(const std::wstring& name, std::string& bytes) const {
  if (!m_archive) return false;
  std::string path = os::ToUtf8(name);
  // Entry names use '/', so a name such as L"skin\\main.xml" is looked up as "skin/main.xml", and
  // case is ignored.
  std::replace(path.begin(), path.end(), '\\', '/');
  zip_t* zip = m_archive->zip;
  zip_int64_t index = zip_name_locate(zip, path.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
  if (index < 0) return false;
  zip_stat_t st;
  zip_stat_init(&st);
  // The size must be known because the output buffer is allocated in full before reading. An entry
  // whose stat has no size is treated as missing.
  if (zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
      !(st.valid & ZIP_STAT_SIZE))
    return false;
  zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
  if (!file) return false;
  std::string out(static_cast<size_t>(st.size), '\0');
  zip_int64_t got = 0;
  bool ok = true;
  // zip_fread may return fewer bytes than asked, so the loop keeps going until st.size bytes have
  // arrived. A short read or an error leaves ok false.
  while (static_cast<zip_uint64_t>(got) < st.size) {
    zip_int64_t n = zip_fread(file, out.data() + got, st.size - static_cast<zip_uint64_t>(got));
    if (n <= 0) {
      ok = n == 0 && static_cast<zip_uint64_t>(got) == st.size;
      break;
    }
    got += n;
  }
  // Reading past the end makes libzip check the CRC, which a wrong password fails.
  char extra;
  if (ok && zip_fread(file, &extra, 1) != 0) ok = false;
  if (zip_fclose(file) != 0) ok = false;
  if (!ok) return false;
  bytes = std::move(out);
  return true;
}

bool ResourceManager::LoadResource(const std::wstring& file) {
  std::string text;
  if (!GetFile(file, text)) {
    os::DebugOutput(L"winlib: resource list missing: " + file);
    return false;
  }
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size())) return false;
  pugi::xml_node res = doc.child("Res");
  if (!res) return false;
  std::map<std::wstring, std::wstring> images;
  for (pugi::xml_node image : res.children("Image")) {
    std::wstring name = os::FromUtf8(image.attribute("name").value());
    std::wstring value = os::FromUtf8(image.attribute("value").value());
    // Entries without a name or a value are skipped. When a name repeats, the last entry wins.
    if (!name.empty() && !value.empty()) images[name] = value;
  }
  // The old map is replaced only after the whole list has parsed. A missing or malformed list
  // leaves the previous map in place.
  m_images = std::move(images);
  return true;
}

void ResourceManager::Release() {
  m_archive.reset();
  m_images.clear();
}

std::wstring ResourceManager::GetImagePath(const std::wstring& id) const {
  auto it = m_images.find(id);
  // An id with no entry is returned as it is, so a caller can pass a path directly.
  return it == m_images.end() ? id : it->second;
}

}  // namespace winlib
