// The two blocking transfers of the client's start: the installer download and the
// version query. Both run on the calling thread until the transfer ends or is given up
// (see net/transfer_settings.h for the server checks and time limits).
#pragma once

#include <cstddef>
#include <string>

// Fetches url into localPath. The body goes to a new file beside localPath, which
// replaces localPath (a file or a link, never what a link points at) only when the
// server answered 200 or 201 and the whole body reached the disk. On failure one "!!! "
// line goes to standard output, localPath is left as it was and nothing else stays.
bool DownloadFile(const std::string& url, const std::string& localPath);

// Asks the service whether this copy must be replaced. True only for a 2xx reply that is
// a whole number other than 1; false when this copy is current, the question could not
// be asked or was not answered within net::kVersionQueryTimeoutSeconds, or the answer
// was not a verdict (a debug line says which).
bool IsUpdateAvailable();
// The same against another query address (a stand-in service).
bool IsUpdateAvailable(const std::string& queryUrl);

// libcurl write callbacks. `stream` is the os::File of the download; `buffer` the
// reply buffer of the version query.
size_t WriteFileCallback(char* data, size_t size, size_t count, void* stream);
size_t AppendReplyCallback(char* data, size_t size, size_t count, void* buffer);
