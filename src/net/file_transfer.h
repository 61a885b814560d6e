// Transfers of a URL into a local file: the shared set-up of the installer download
// and of template downloads.
#pragma once

#include <atomic>
#include <string>

#include "net/curl_handles.h"

namespace net {

// An easy handle that writes the body of `url` into `file`, following redirects, with
// the server checks and limits of every transfer. Null if no handle could be made.
CurlEasy PrepareFileTransfer(const std::string& url, FILE* file);

// The template download: fetches `url` into `path` (created or truncated) and blocks
// until the transfer ends. Blanks and control characters in `url` are taken as a
// browser takes them (dropped around it, encoded inside). A non-zero `cancel` aborts the transfer at its next progress
// report. True exactly when the server answered with a 2xx status and the whole body is
// in the file; on failure the file stays as far as it got.
bool FetchToFile(const std::string& url, const std::wstring& path,
                 const std::atomic<int>& cancel);

}  // namespace net
