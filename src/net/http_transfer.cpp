#include "net/http_transfer.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "net/curl_handles.h"
#include "net/file_transfer.h"
#include "net/transfer_settings.h"
#include "platform/os/os.h"

namespace {

// The version query's reply: only its leading number matters, so a fixed buffer will do.
constexpr size_t kReplyBufferBytes = 20480;
struct ReplyBuffer {
  char text[kReplyBufferBytes];
  size_t used;
};

// The reply's leading integer, read the way _wtoi reads it: leading white space and a
// sign are allowed, anything not starting with a digit reads 0, overflow saturates.
int ReadLeadingInt(const std::wstring& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == L' ' || (s[i] >= L'\t' && s[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) negative = s[i++] == L'-';
  long long v = 0;
  for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i) {
    v = v * 10 + (s[i] - L'0');
    if (v > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

void Report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Report(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vprintf(fmt, args);
  va_end(args);
  std::fflush(stdout);
}

}  // namespace

size_t WriteFileCallback(char* data, size_t size, size_t count, void* stream) {
  if (!stream) {
    Report("!!! No stream\n");
    return 0;
  }
  return std::fwrite(data, size, count, static_cast<FILE*>(stream));
}

size_t AppendReplyCallback(char* data, size_t size, size_t count, void* buffer) {
  auto* reply = static_cast<ReplyBuffer*>(buffer);
  size_t n = size * count;
  // Whatever does not fit is dropped; the transfer goes on so the server is not cut off.
  size_t room = kReplyBufferBytes - 1 - reply->used;
  size_t take = n < room ? n : room;
  std::memcpy(reply->text + reply->used, data, take);
  reply->used += take;
  reply->text[reply->used] = '\0';
  return n;
}

bool DownloadFile(const std::string& url, const std::string& localPath) {
  net::UniqueFile file(std::fopen(localPath.c_str(), "wb"));
  if (!file) {
    Report("!!! Failed to create file on the disk\n");
    return false;
  }
  net::CurlEasy h = net::PrepareFileTransfer(url, file.get());
  if (!h) return false;
  CURLcode rc = curl_easy_perform(h.get());
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  h.reset();
  // A body that could not be flushed to the disk is a failed write, not a download.
  bool written = net::CloseFile(file);
  if (rc != CURLE_OK || !written) {
    Report("!!! Failed to download: %s\n", url.c_str());
    return false;
  }
  if (status != 200 && status != 201) {
    Report("!!! Response code: %d\n", static_cast<int>(status));
    return false;
  }
  return true;
}

bool IsUpdateAvailable() { return IsUpdateAvailable(net::VersionQueryUrl()); }

bool IsUpdateAvailable(const std::string& queryUrl) {
  ReplyBuffer reply{};
  net::CurlEasy h(curl_easy_init());
  if (!h) return false;

  const std::string body = std::string("{") + "\"user_name\" : \"test\"," +
                           "\"password\" : \"demo789\"" + "}";
  net::CurlSlist headers(
      curl_slist_append(nullptr, "Content-Type:application/json;charset=UTF-8"));
  if (!headers) return false;

  curl_easy_setopt(h.get(), CURLOPT_URL, queryUrl.c_str());
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  net::ApplyTransferSafety(h.get());
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &AppendReplyCallback);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &reply);

  if (curl_easy_perform(h.get()) != CURLE_OK) return false;
  // The status is not looked at: a reply of 1 means current whatever came with it.
  return ReadLeadingInt(os::FromUtf8(reply.text)) != 1;
}
