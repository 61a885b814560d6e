/*
 * Turns the skin's image attribute texts into GDK images, and parses the small value texts used by
 * layouts. LoadTexture and LoadAnimation split the text into key/value pairs, resolve the "file"
 * name through the ResourceManager's image path, read the bytes and decode them with one pixbuf
 * loader. LoadTexture can then crop the decoded image to a "source" rectangle parsed by ParseRect,
 * which in turn uses ParseInt. The remaining parsers are independent of one another and of the
 * loading path.
 */
#include "platform/winlib/gtk/images.h"

#include <algorithm>
#include <cwctype>
#include <map>

#include "platform/winlib/gtk/toolkit.h"
#include "platform/winlib/resource_manager.h"

namespace winlib::gtkimpl {
namespace {

// "file='a.png' source='0,0,30,30'" → {file: a.png, source: 0,0,30,30}. A text without
// any key='value' pair is the file name itself.
std::map<std::wstring, std::wstring> ParseImageAttributes(const std::wstring& text) {
  std::map<std::wstring, std::wstring> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t eq = text.find(L'=', i);
    // Parsing stops at the first '=' that is not directly followed by a quote, or at a value with
    // no closing quote; the pairs read so far are kept.
    if (eq == std::wstring::npos || eq + 1 >= text.size() || text[eq + 1] != L'\'') break;
    size_t end = text.find(L'\'', eq + 2);
    if (end == std::wstring::npos) break;
    // The key runs from the end of the previous value to the '=', so separating spaces land in it
    // and are removed below: in "file='a.png' source='0,0,30,30'" the second key is read as "
    // source" and stored as "source".
    std::wstring key = text.substr(i, eq - i);
    key.erase(std::remove_if(key.begin(), key.end(), [](wchar_t c) { return std::iswspace(c); }),
              key.end());
    // A repeated key keeps its last value.
    out[key] = text.substr(eq + 2, end - eq - 2);
    i = end + 1;
  }
  // Text such as "a.png", or "a=b.png" with no quote after the '=', yields no pairs and is treated
  // as the file name.
  if (out.empty()) out[L"file"] = text;
  return out;
}

GdkPixbufLoader* LoadBytes(const std::wstring& file) {
  std::string bytes;
  std::wstring path = ResourceManager::GetInstance()->GetImagePath(file);
  // An empty file counts as unreadable.
  if (!ResourceManager::GetInstance()->GetFile(path, bytes) || bytes.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                    bytes.size(), &error);
  GErrorPtr writeError(error);
  error = nullptr;
  // Close runs even after a failed write, and "&& ok" keeps that earlier failure; both errors are
  // wrapped so they are freed on every path.
  ok = gdk_pixbuf_loader_close(loader, &error) && ok;
  GErrorPtr closeError(error);
  if (!ok) {
    g_object_unref(loader);
    return nullptr;
  }
  // The caller owns the returned loader's reference.
  return loader;
}

}  // namespace

GdkTexture* LoadTexture(const std::wstring& text) {
  auto parts = ParseImageAttributes(text);
  // When the text has pairs but no "file" key, operator[] yields an empty name.
  GRef<GdkPixbufLoader> loader(LoadBytes(parts[L"file"]));
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return nullptr;
  auto source = parts.find(L"source");
  if (source != parts.end()) {
    Rect rc = ParseRect(source->second);
    int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    // The rectangle is clamped into the image so that right is never left of left and bottom never
    // above top. For a 100x50 image, "90,40,120,60" becomes 90,40,100,50, a 10x10 part.
    rc.left = std::clamp(rc.left, 0, w);
    rc.top = std::clamp(rc.top, 0, h);
    rc.right = std::clamp(rc.right, rc.left, w);
    rc.bottom = std::clamp(rc.bottom, rc.top, h);
    // An empty or fully outside source, such as "0,0,0,0", falls back to the whole image.
    if (rc.GetWidth() > 0 && rc.GetHeight() > 0) {
      GRef<GdkPixbuf> part(gdk_pixbuf_new_subpixbuf(pixbuf, rc.left, rc.top, rc.GetWidth(),
                                                    rc.GetHeight()));
      // The texture is made while the sub-pixbuf, which shares the full pixbuf's pixels, is still
      // referenced.
      return gdk_texture_new_for_pixbuf(part.get());
    }
  }
  return gdk_texture_new_for_pixbuf(pixbuf);
}

GdkPixbufAnimation* LoadAnimation(const std::wstring& text) {
  auto parts = ParseImageAttributes(text);
  GRef<GdkPixbufLoader> loader(LoadBytes(parts[L"file"]));
  if (!loader) return nullptr;
  GdkPixbufAnimation* animation = gdk_pixbuf_loader_get_animation(loader.get());
  // The loader owns the animation it returns, so it is referenced here to outlive the loader.
  return animation ? GDK_PIXBUF_ANIMATION(g_object_ref(animation)) : nullptr;
}

Rect ParseRect(const std::wstring& text) {
  int v[4] = {0, 0, 0, 0};
  size_t start = 0;
  // Pieces are split on commas and each goes through ParseInt, so "10,20" gives 10,20,0,0, "a,5"
  // gives 0,5,0,0, and anything past the fourth number is ignored.
  for (int i = 0; i < 4 && start <= text.size(); ++i) {
    size_t comma = text.find(L',', start);
    v[i] = ParseInt(text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  return Rect{v[0], v[1], v[2], v[3]};
}

bool ParseColor(const std::wstring& text, GdkRGBA& color) {
  std::wstring hex = text;
  if (hex.rfind(L"#", 0) == 0)
    hex = hex.substr(1);
  else if (hex.rfind(L"0x", 0) == 0 || hex.rfind(L"0X", 0) == 0)
    hex = hex.substr(2);
  // Only 6 or 8 hex digits pass after the prefix is removed, so "#FFF" or "#12345G" returns false
  // and leaves color untouched.
  if ((hex.size() != 6 && hex.size() != 8) ||
      !std::all_of(hex.begin(), hex.end(), [](wchar_t c) { return std::iswxdigit(c); }))
    return false;
  unsigned long v = std::wcstoul(hex.c_str(), nullptr, 16);
  // Six digits get an opaque alpha: "#FF8000" becomes alpha 1, red 1, green 128/255, blue 0. With
  // eight digits the first pair is the alpha.
  if (hex.size() == 6) v |= 0xFF000000ul;
  color.alpha = static_cast<float>((v >> 24) & 0xFF) / 255.f;
  color.red = static_cast<float>((v >> 16) & 0xFF) / 255.f;
  color.green = static_cast<float>((v >> 8) & 0xFF) / 255.f;
  color.blue = static_cast<float>(v & 0xFF) / 255.f;
  return true;
}

bool ParseBool(const std::wstring& text) {
  std::wstring t = text;
  std::transform(t.begin(), t.end(), t.begin(), [](wchar_t c) { return std::towlower(c); });
  // Any other text, the empty text included, is false.
  return t == L"true" || t == L"1" || t == L"yes";
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(x) == std::towlower(y);
         });
}

int ParseInt(const std::wstring& text) {
  try {
    // stoi skips leading spaces and stops at the first non-digit, so "12px" gives 12. Text with no
    // number, or one outside int, gives 0.
    return std::stoi(text);
  } catch (...) {
    return 0;
  }
}

}  // namespace winlib::gtkimpl
