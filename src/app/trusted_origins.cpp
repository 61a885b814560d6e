#include "app/trusted_origins.h"

#include <algorithm>

#include "app/config_mgr.h"
#include "net/transfer_settings.h"
#include "platform/os/os.h"

namespace {

// ASCII letters only; any other character, including non-ASCII upper case, is left as it is.
wchar_t Lower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

std::wstring Lowered(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(), Lower);
  return s;
}

std::wstring Trimmed(const std::wstring& s) {
  const size_t b = s.find_first_not_of(L" \t");
  if (b == std::wstring::npos) return {};
  return s.substr(b, s.find_last_not_of(L" \t") - b + 1);
}

}  // namespace

std::wstring OriginOf(const std::wstring& url) {
  const std::wstring scheme = os::UriScheme(url);
  if (scheme != L"http" && scheme != L"https") return {};
  const size_t sep = scheme.size();
  // The scheme is taken to start the address, so "://" must follow right after it.
  if (url.compare(sep, 3, L"://") != 0) return {};
  const size_t start = sep + 3;
  const size_t end = url.find_first_of(L"/?#\\", start);
  std::wstring authority = url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
  // Everything up to the last '@' is user name and password; "a:b@host" keeps "host".
  if (const size_t at = authority.rfind(L'@'); at != std::wstring::npos) authority.erase(0, at + 1);

  std::wstring host = authority, port;
  const size_t close = authority.rfind(L']');
  const size_t colon = authority.rfind(L':');
  // A colon inside IPv6 brackets is not a port separator, so the last colon counts only when it
  // comes after the last ']'; "[::1]" keeps its whole text as host.
  if (colon != std::wstring::npos && (close == std::wstring::npos || colon > close)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return {};
  for (wchar_t c : host)
    if (c <= L' ' || c == L'%' || c == L'<' || c == L'>' || c == L'"') return {};
  if (!port.empty()) {
    // At most five digits, so stoul cannot overflow or throw. A colon with nothing after it leaves
    // the port empty and is accepted.
    if (port.size() > 5 || port.find_first_not_of(L"0123456789") != std::wstring::npos) return {};
    const unsigned long n = std::stoul(port);
    if (n == 0 || n > 65535) return {};
    port = std::to_wstring(n);
    if ((scheme == L"http" && n == 80) || (scheme == L"https" && n == 443)) port.clear();
  }
  return scheme + L"://" + Lowered(host) + (port.empty() ? L"" : L":" + port);
}

CTrustedOrigins& CTrustedOrigins::Instance() {
  static CTrustedOrigins instance;
  return instance;
}

std::vector<std::wstring> CTrustedOrigins::ForStartAddress(const std::wstring& startUrl) {
  std::vector<std::wstring> origins;
  auto add = [&origins](const std::wstring& url) {
    const std::wstring o = OriginOf(url);
    if (!o.empty() && std::find(origins.begin(), origins.end(), o) == origins.end())
      origins.push_back(o);
  };
  add(startUrl);
  add(os::FromUtf8(net::WebHost()));
  add(os::FromUtf8(net::FileHost()));
  std::wstring listed;
  CConfigMgr::Instance().GetConfigString(kKeyTrustedOrigins, listed);
  size_t start = 0;
  // The last piece, after the final comma or in an empty setting, is still read, because comma is
  // clamped to size. The loop ends once start passes size.
  while (start <= listed.size()) {
    const size_t comma = std::min(listed.find(L',', start), listed.size());
    const std::wstring entry = Trimmed(listed.substr(start, comma - start));
    if (!entry.empty()) {
      // An origin, nothing more: a path or a query would say the author meant a page.
      const std::wstring o = OriginOf(entry);
      if (o.empty() || (Lowered(entry) != o && Lowered(entry) != o + L"/"))
        os::DebugOutput(L"TrustedOrigins: not an http or https origin, ignored: " + entry);
      else
        add(o);
    }
    start = comma + 1;
  }
  return origins;
}

void CTrustedOrigins::Set(std::vector<std::wstring> origins) {
  std::lock_guard<std::mutex> g(m_Lock);
  m_Origins = std::move(origins);
}

std::vector<std::wstring> CTrustedOrigins::Get() const {
  std::lock_guard<std::mutex> g(m_Lock);
  return m_Origins;
}

bool CTrustedOrigins::IsTrusted(const std::wstring& origin) const {
  if (origin.empty()) return false;
  std::lock_guard<std::mutex> g(m_Lock);
  return std::find(m_Origins.begin(), m_Origins.end(), origin) != m_Origins.end();
}

bool CTrustedOrigins::IsTrustedDocument(const std::wstring& url, const std::wstring& origin,
                                        const std::vector<std::wstring>& ancestors) const {
  const std::wstring own = OriginOf(url);
  // An opaque origin such as a sandboxed frame's yields an empty OriginOf, which never equals a
  // trusted own origin. A top-level document with no ancestors needs only these two checks.
  if (!IsTrusted(own) || OriginOf(origin) != own) return false;
  for (const std::wstring& a : ancestors)
    if (!IsTrusted(OriginOf(a))) return false;
  return true;
}
