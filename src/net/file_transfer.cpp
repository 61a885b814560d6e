#include "net/file_transfer.h"

#include <cstdlib>
#include <cstring>

#include "net/http_transfer.h"
#include "net/transfer_settings.h"
#include "platform/os/os.h"

namespace net {
namespace {

// Larger reads than libcurl's default mean fewer write calls for multi-megabyte files.
constexpr long kReceiveBufferBytes = 512 * 1024;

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

// What one transfer knows while it runs: the reply's headers as they come (a redirect
// starts a new set), and what has gone into the file.
struct Transfer {
  CURL* h = nullptr;
  os::File* file = nullptr;
  const FetchOptions* options = nullptr;
  uint64_t offset = 0;  // bytes in the file before this reply's body
  uint64_t written = 0;  // bytes of this reply's body in the file
  bool started = false;
  int64_t total = -1;
  std::string etag, lastModified;
  int64_t rangeStart = -1;
  // Set when a callback ended the transfer on purpose.
  FetchStatus abortStatus = FetchStatus::Failed;
  std::string abortReason;

  size_t Abort(FetchStatus status, std::string reason) {
    abortStatus = status;
    abortReason = std::move(reason);
    return 0;
  }
};

std::string Trim(std::string s) {
  const char* blanks = " \t\r\n";
  s.erase(s.find_last_not_of(blanks) + 1);
  s.erase(0, s.find_first_not_of(blanks));
  return s;
}

// Whether the header line is "<name>: ..." (`name` in lower case; header names are not).
bool HasName(const std::string& line, const char* name) {
  const size_t n = std::strlen(name);
  if (line.size() <= n || line[n] != ':') return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = line[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != name[i]) return false;
  }
  return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  const std::string line(data, size * count);
  if (line.compare(0, 5, "HTTP/") == 0) {
    t->etag.clear();
    t->lastModified.clear();
    t->rangeStart = -1;
  } else if (HasName(line, "etag")) {
    t->etag = Trim(line.substr(5));
  } else if (HasName(line, "last-modified")) {
    t->lastModified = Trim(line.substr(14));
  } else if (HasName(line, "content-range")) {
    // "bytes <first>-<last>/<size>"
    const std::string v = Trim(line.substr(14));
    if (v.compare(0, 6, "bytes ") == 0 && v.size() > 6 && v[6] >= '0' && v[6] <= '9')
      t->rangeStart = std::strtoll(v.c_str() + 6, nullptr, 10);
  }
  return size * count;
}

// Decides, at the first byte of the final reply's body, whether and where it goes.
bool BeginBody(Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.h, CURLINFO_RESPONSE_CODE, &status);
  if (status == 416 && t.offset > 0) {
    t.Abort(FetchStatus::StartOver, "range");
    return false;
  }
  if (status < 200 || status > 299) {
    // An error page is not the template.
    t.Abort(FetchStatus::Failed, "http " + std::to_string(status));
    return false;
  }
  if (status == 206) {
    if (t.rangeStart != static_cast<int64_t>(t.offset)) {
      t.Abort(FetchStatus::StartOver, "range");
      return false;
    }
  } else if (t.offset > 0) {
    // The whole file again: the server cannot or will not continue.
    if (!t.file->Truncate(0)) {
      t.Abort(FetchStatus::Failed, "write error");
      return false;
    }
    t.offset = 0;
  }
  if (t.offset == 0 && t.options->onNewBody)
    t.options->onNewBody(!t.etag.empty() ? t.etag : t.lastModified);

  curl_off_t length = -1;
  curl_easy_getinfo(t.h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) {
    t.total = static_cast<int64_t>(t.offset) + length;
    if (static_cast<uint64_t>(t.total) > t.options->maxBytes) {
      t.Abort(FetchStatus::Failed, "too large");
      return false;
    }
    if (static_cast<uint64_t>(length) > t.file->FreeSpace()) {
      t.Abort(FetchStatus::Failed, "disk full");
      return false;
    }
  }
  t.started = true;
  return true;
}

size_t OnBody(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  const size_t n = size * count;
  if (!t->started && !BeginBody(*t)) return 0;
  if (t->offset + t->written + n > t->options->maxBytes)
    return t->Abort(FetchStatus::Failed, "too large");
  if (!t->file->Write(data, n))
    return t->Abort(FetchStatus::Failed, t->file->NoSpace() ? "disk full" : "write error");
  t->written += n;
  return n;
}

int OnProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(userdata);
  if (t->options->cancel && t->options->cancel->load(std::memory_order_relaxed)) {
    t->Abort(FetchStatus::Cancelled, "cancelled");
    return 1;
  }
  if (t->started && t->options->onProgress) t->options->onProgress(t->offset + t->written, t->total);
  return 0;
}

// A failure of the transfer itself. What arrived before it is good, except when the
// server sent us round in circles.
FetchResult FromCurl(CURLcode rc) {
  switch (rc) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return {FetchStatus::Interrupted, "connection lost"};
    case CURLE_OPERATION_TIMEDOUT:
      return {FetchStatus::Interrupted, "too slow"};
    case CURLE_TOO_MANY_REDIRECTS:
      return {FetchStatus::Failed, "too many redirects"};
    // Nothing of the file was touched: data of an earlier attempt stays good.
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return {FetchStatus::Interrupted, "no connection"};
    default:
      return {FetchStatus::Interrupted, "network error"};
  }
}

}  // namespace

CurlEasy PrepareFileTransfer(const std::string& url, os::File* file) {
  CurlEasy h(curl_easy_init());
  if (!h) return h;
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, file);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &WriteFileCallback);
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, kMaxRedirects);
  ApplyTransferSafety(h.get());
  return h;
}

FetchResult FetchToFile(const std::string& url, os::File& file, const FetchOptions& options) {
  Transfer t;
  t.file = &file;
  t.options = &options;
  t.offset = options.validator.empty() ? 0 : file.Size();
  if (options.validator.empty() && file.Size() > 0 && !file.Truncate(0))
    return {FetchStatus::Failed, "write error"};

  CurlEasy h = PrepareFileTransfer(CleanAddress(url), &file);
  if (!h) return {FetchStatus::Failed, "network error"};
  t.h = h.get();
  curl_easy_setopt(t.h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(t.h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(t.h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(t.h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(t.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(t.h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(t.h, CURLOPT_XFERINFODATA, &t);
  // A server that trickles would otherwise hold a worker for as long as it likes.
  curl_easy_setopt(t.h, CURLOPT_LOW_SPEED_LIMIT, kMinTemplateBytesPerSecond);
  curl_easy_setopt(t.h, CURLOPT_LOW_SPEED_TIME, StallTimeSeconds());
  CurlSlist headers;
  const std::string range = std::to_string(t.offset) + "-";
  if (t.offset > 0) {
    // The rest only if the file is still the one the data came from.
    headers.reset(curl_slist_append(nullptr, ("If-Range: " + options.validator).c_str()));
    curl_easy_setopt(t.h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(t.h, CURLOPT_RANGE, range.c_str());
  }

  const CURLcode rc = curl_easy_perform(t.h);
  if (!t.abortReason.empty()) return {t.abortStatus, t.abortReason};
  if (rc != CURLE_OK) return FromCurl(rc);
  // No body at all (204, or an empty file): the reply still has to be a success.
  if (!t.started && !BeginBody(t)) return {t.abortStatus, t.abortReason};
  return {FetchStatus::Complete, {}};
}

}  // namespace net
