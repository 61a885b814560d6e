#include "net/transfer_settings.h"

#include <atomic>

#include "platform/os/os.h"

namespace net {
namespace {

std::atomic<long> g_stallOverride{0};

std::string EnvOr(const wchar_t* name, const char* fallback) {
  const std::string v = os::ToUtf8(os::GetEnv(name));
  return !v.empty() ? v : std::string(fallback);
}

}  // namespace

std::string WebHost() { return EnvOr(L"QUENDA_SERVICE_HOST", QUENDA_WEB_HOST); }
std::string FileHost() { return EnvOr(L"QUENDA_SERVICE_HOST", QUENDA_FILE_HOST); }

std::string VersionQueryUrl() { return WebHost() + "/soft/version?m=soft&c=softversion"; }
std::string InstallerUrl() { return FileHost() + "/soft/Setup.exe"; }

void ApplyTransferSafety(CURL* h) {
  // The version query decides whether an installer is fetched and run, and templates
  // are opened with their application: both must come from the real server.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const std::string ca = os::ToUtf8(os::GetEnv(L"QUENDA_CA_FILE")); !ca.empty())
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Less than one byte a second for the whole stall time: the server is gone.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, StallTimeSeconds());
}

long StallTimeSeconds() {
  long stall = g_stallOverride.load();
  return stall > 0 ? stall : kStallTimeoutSeconds;
}

void SetStallTimeoutForTesting(long seconds) { g_stallOverride.store(seconds); }

}  // namespace net
