#include "net/file_transfer.h"

#include "net/http_transfer.h"
#include "net/transfer_settings.h"
#include "platform/os/os.h"

namespace net {
namespace {

// Larger reads than libcurl's default mean fewer write calls for multi-megabyte files.
constexpr long kReceiveBufferBytes = 512 * 1024;

int AbortWhenCancelled(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<int>*>(cancel)->load(std::memory_order_relaxed) ? 1
                                                                                          : 0;
}

// The address as a browser or the system's download service sends it: blanks around it
// and tabs or line breaks inside it dropped, other blanks and control characters
// percent-encoded. libcurl refuses such an address outright, and a template named
// "a b.pptx" would never arrive.
std::string CleanAddress(const std::string& url) {
  auto blank = [](unsigned char c) { return c <= 0x20; };
  size_t begin = 0, end = url.size();
  while (begin < end && blank(static_cast<unsigned char>(url[begin]))) ++begin;
  while (end > begin && blank(static_cast<unsigned char>(url[end - 1]))) --end;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (blank(c) || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

CurlEasy PrepareFileTransfer(const std::string& url, FILE* file) {
  CurlEasy h(curl_easy_init());
  if (!h) return h;
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, file);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &WriteFileCallback);
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  ApplyTransferSafety(h.get());
  return h;
}

bool FetchToFile(const std::string& url, const std::wstring& path,
                 const std::atomic<int>& cancel) {
  UniqueFile file(std::fopen(os::ToUtf8(path).c_str(), "wb"));
  if (!file) return false;
  CurlEasy h = PrepareFileTransfer(CleanAddress(url), file.get());
  if (!h) return false;
  curl_easy_setopt(h.get(), CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, &AbortWhenCancelled);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, const_cast<std::atomic<int>*>(&cancel));

  // A body cut short is an error of the transfer itself (partial file, closed
  // connection), so a clean result with a 2xx status means the whole file came.
  CURLcode rc = curl_easy_perform(h.get());
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  bool written = CloseFile(file);
  return rc == CURLE_OK && status >= 200 && status <= 299 && written;
}

}  // namespace net
