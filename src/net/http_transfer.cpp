#include "net/http_transfer.h"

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

// The verdict of the version query: "update due" only for a reply that is a whole
// number other than 1, white space around it ignored. Anything else (an error page, a
// captive portal's login page, an empty reply) says nothing about versions.
enum class Verdict { Current, UpdateDue, NotANumber };

Verdict ReadVerdict(const std::string& s) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t begin = 0, end = s.size();
  while (begin < end && blank(s[begin])) ++begin;
  while (end > begin && blank(s[end - 1])) --end;
  size_t i = begin;
  if (i < end && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == end) return Verdict::NotANumber;
  for (size_t j = i; j < end; ++j)
    if (s[j] < '0' || s[j] > '9') return Verdict::NotANumber;
  // 1, also written +1 or 001: this copy is current.
  while (i + 1 < end && s[i] == '0') ++i;
  const bool one = end - i == 1 && s[i] == '1' && s[begin] != '-';
  return one ? Verdict::Current : Verdict::UpdateDue;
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
  const size_t n = size * count;
  return static_cast<os::File*>(stream)->Write(data, n) ? n : 0;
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
  // The installer goes to a file of its own beside its final name and takes that name
  // only once it is whole, so a planted link is never written through and a failed
  // transfer never leaves half an installer under the name the updater runs.
  const std::wstring finalPath = os::FromUtf8(localPath);
  std::wstring tempPath;
  os::File file = os::CreateTempFileBeside(finalPath, tempPath);
  if (!file.IsOpen()) {
    Report("!!! Failed to create file on the disk\n");
    return false;
  }
  net::CurlEasy h = net::PrepareFileTransfer(url, &file);
  CURLcode rc = CURLE_FAILED_INIT;
  long status = 0;
  if (h) {
    rc = curl_easy_perform(h.get());
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
    h.reset();
  }
  // A body that could not be flushed to the disk is a failed write, not a download.
  const bool written = file.Close();
  bool ok = false;
  if (rc != CURLE_OK || !written)
    Report("!!! Failed to download: %s\n", url.c_str());
  else if (status != 200 && status != 201)
    Report("!!! Response code: %d\n", static_cast<int>(status));
  else if (!os::MoveFileOver(tempPath, finalPath, true))
    Report("!!! Failed to create file on the disk\n");
  else
    ok = true;
  if (!ok) os::DeleteFile(tempPath);
  return ok;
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
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, net::kVersionQueryTimeoutSeconds);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &AppendReplyCallback);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &reply);

  const CURLcode rc = curl_easy_perform(h.get());
  if (rc == CURLE_OPERATION_TIMEDOUT)
    os::DebugOutput(L"version query: no answer within " + std::to_wstring(net::kVersionQueryTimeoutSeconds) +
                    L" s, no update");
  if (rc != CURLE_OK) return false;
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    os::DebugOutput(L"version query: status " + std::to_wstring(status) + L", no update");
    return false;
  }
  switch (ReadVerdict(reply.text)) {
    case Verdict::UpdateDue:
      return true;
    case Verdict::NotANumber:
      os::DebugOutput(L"version query: the reply is not a version verdict, no update");
      return false;
    case Verdict::Current:
      return false;
  }
  return false;
}
