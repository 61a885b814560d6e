// Transfers of a URL into a local file: the shared set-up of the installer download
// and of template downloads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "net/curl_handles.h"
#include "platform/os/os.h"

namespace net {

// At most this many redirects are followed, by every file transfer.
inline constexpr long kMaxRedirects = 10;
// A template download slower than this for the whole stall time is given up.
inline constexpr long kMinTemplateBytesPerSecond = 1024;

// An easy handle that writes the body of `url` into `file`, following redirects, with
// the server checks and limits of every transfer. Null if no handle could be made.
CurlEasy PrepareFileTransfer(const std::string& url, os::File* file);

struct FetchOptions {
  // The whole file may not grow beyond this many bytes.
  uint64_t maxBytes = std::numeric_limits<uint64_t>::max();
  // The validator (ETag or Last-Modified) of the reply that began the data already in
  // the file. With one, the transfer asks for the rest only, and the server sends the
  // rest only if the file has not changed; without one the file starts over.
  std::string validator;
  const std::atomic<int>* cancel = nullptr;
  // The body starts from its first byte; its validator, empty when the server gave none.
  // Called before the first byte is written.
  std::function<void(const std::string& validator)> onNewBody;
  // Bytes in the file so far, and the size the whole file will have (-1 when unknown).
  // Called often; the caller decides how often to pass it on.
  std::function<void(uint64_t received, int64_t total)> onProgress;
};

enum class FetchStatus {
  Complete,     // 2xx, the whole body is in the file
  Interrupted,  // no connection, or it broke or stalled: what is in the file is good
  Cancelled,    // the cancel flag ended it: what arrived is good and can be resumed
  StartOver,    // the server would not continue where the file ends
  Failed,       // anything else: what is in the file is worth nothing
};

struct FetchResult {
  FetchStatus status = FetchStatus::Failed;
  std::string reason;  // a short text for the user when it did not complete
};

// The template download: fetches `url` into `file`, continuing after the bytes already in
// it when `options.validator` allows, and blocks until the transfer ends. Blanks and
// control characters in `url` are taken as a browser takes them (dropped around it,
// encoded inside). Only a 2xx reply is written to the file; a reply that announces more
// than `maxBytes`, or more than the file system can take, is refused before its first
// byte.
FetchResult FetchToFile(const std::string& url, os::File& file, const FetchOptions& options);

}  // namespace net
