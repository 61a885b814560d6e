// Which pages hold the bridge's powers. The bridge writes and deletes files, hands
// addresses to other programs and closes the window, so only the service's own pages
// may use it: the origin of the start address, the service's web and file hosts, and
// whatever the settings add under "TrustedOrigins". Both processes decide with the same
// list: the browser process builds it at start and hands it to every renderer.
#pragma once

#include <mutex>
#include <string>
#include <vector>

inline constexpr wchar_t kKeyTrustedOrigins[] = L"TrustedOrigins";

// "scheme://host[:port]" of an http or https address: scheme and host in lower case,
// the scheme's default port left out, user name and password dropped. Empty for any
// other scheme and for text that is not such an address, so it is never trusted.
std::wstring OriginOf(const std::wstring& url);

// What the browser process hands every renderer as it starts, one entry each: the
// trusted origins ("trusted:<origin>") and, for a sandboxed renderer, where the browser
// process does the work on the user's files ("local-work:<address>").
inline constexpr wchar_t kTrustedInfoPrefix[] = L"trusted:";
inline constexpr wchar_t kLocalWorkInfoPrefix[] = L"local-work:";

class CTrustedOrigins {
 public:
  static CTrustedOrigins& Instance();

  // The list for a client that starts at `startUrl`: its origin, the service's hosts and
  // the origins of the "TrustedOrigins" setting (comma-separated; entries that are not
  // http or https origins are left out).
  static std::vector<std::wstring> ForStartAddress(const std::wstring& startUrl);

  void Set(std::vector<std::wstring> origins);
  std::vector<std::wstring> Get() const;
  // `origin` is compared in the form OriginOf gives; an empty one is never trusted.
  bool IsTrusted(const std::wstring& origin) const;
  // Any address: trusted when its origin is.
  bool IsTrustedUrl(const std::wstring& url) const { return IsTrusted(OriginOf(url)); }
  // A frame's document: an http or https address of a trusted origin that is also the
  // document's real origin (a sandboxed frame's is opaque), inside frames that are all
  // trusted. Documents without an address of their own (about:srcdoc, data:) never are.
  bool IsTrustedDocument(const std::wstring& url, const std::wstring& origin,
                         const std::vector<std::wstring>& ancestors) const;

 private:
  mutable std::mutex m_Lock;  // set on the UI thread, read from the message handlers
  std::vector<std::wstring> m_Origins;
};
