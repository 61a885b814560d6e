// What every transfer of the client shares: where the service lives, which certificates
// are trusted, and how long a dead or stalled server is waited for.
#pragma once

#include <curl/curl.h>

#include <string>

namespace net {

// The service's hosts ("scheme://host:port"). The environment variable
// QUENDA_SERVICE_HOST, when set and not empty, replaces both, so a test or a local
// stand-in service can take the service's place without a rebuild.
std::string WebHost();
std::string FileHost();

// The two fixed addresses of the start-up transfers.
std::string VersionQueryUrl();
std::string InstallerUrl();

// Seconds allowed for the connection to be made, and for a transfer to make no progress
// at all, before the transfer is given up.
inline constexpr long kConnectTimeoutSeconds = 10;
inline constexpr long kStallTimeoutSeconds = 30;
// The version query's whole time, connection included. Its reply is one number: a
// service that has not given it by then is not going to, and the user is kept waiting
// for the window meanwhile.
inline constexpr long kVersionQueryTimeoutSeconds = 5;

// Server checks and limits applied to every transfer: the server's certificate and host
// name are verified (against the system's trust store, or against the file named by the
// environment variable QUENDA_CA_FILE when that is set), only http and https are spoken,
// also across redirects, and the limits above apply. No signals are used, so transfers
// may run on several threads.
void ApplyTransferSafety(CURL* h);

// The stall time in force (the test override, else kStallTimeoutSeconds).
long StallTimeSeconds();

// Tests shorten the stall limit so that a stalled server is given up on quickly;
// 0 restores the default.
void SetStallTimeoutForTesting(long seconds);

}  // namespace net
