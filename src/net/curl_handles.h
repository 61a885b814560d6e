// Owning wrappers for the C handles of a transfer, so every early return releases them.
#pragma once

#include <curl/curl.h>

#include <cstdio>
#include <memory>

namespace net {

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// Closes the file and says whether everything buffered reached the disk: a body that
// was received but not flushed is not a downloaded file.
inline bool CloseFile(UniqueFile& f) { return f && std::fclose(f.release()) == 0; }

}  // namespace net
