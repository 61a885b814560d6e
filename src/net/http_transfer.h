// The two blocking transfers of the client's start: the installer download and the
// version query. Both run on the calling thread until the transfer ends or is given up
// (see net/transfer_settings.h for the server checks and time limits).
#pragma once

#include <cstddef>
#include <string>

// Fetches url into localPath (created or truncated, binary). True when the server
// answered 200 or 201 and the whole body reached the file. On failure one "!!! " line
// goes to standard output and whatever was received stays in the file.
bool DownloadFile(const std::string& url, const std::string& localPath);

// Asks the service whether this copy must be replaced. True when an update is to be
// installed; false when this copy is current or the question could not be asked.
bool IsUpdateAvailable();
// The same against another query address (a stand-in service).
bool IsUpdateAvailable(const std::string& queryUrl);

// libcurl write callbacks. `stream` is the FILE* of the download; `buffer` the reply
// buffer of the version query.
size_t WriteFileCallback(char* data, size_t size, size_t count, void* stream);
size_t AppendReplyCallback(char* data, size_t size, size_t count, void* buffer);
