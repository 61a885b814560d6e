// A loopback HTTP(S) server for tests, benchmarks and the demo service: routes are set
// up before Start, it listens on 127.0.0.1 on a port of its own, and it records every
// request it receives.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent: path and query
  httplib::Headers headers;
  std::string body;
};

class TestServer {
 public:
  // Plain HTTP.
  TestServer();
  // HTTPS with the given certificate chain and key (see support/test_certs.h).
  TestServer(const std::string& certFile, const std::string& keyFile);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // ---- routes (before Start). `path` is matched literally. ----------------------------
  // GET path answers `status` with `body`.
  TestServer& Serve(const std::string& path, std::string body, int status = 200,
                    const std::string& contentType = "application/octet-stream");
  // POST path answers `status` with `body`.
  TestServer& ServePost(const std::string& path, std::string body, int status = 200,
                        const std::string& contentType = "text/plain");
  // GET path redirects to `location` (absolute or relative) with 301, 302, ...
  TestServer& Redirect(const std::string& path, const std::string& location, int status);
  // GET and POST path answer 200 with a chunked body, one chunk on the wire per element.
  TestServer& Chunked(const std::string& path, std::vector<std::string> chunks);
  // GET and POST path take the request and answer nothing until the server stops.
  TestServer& Stall(const std::string& path);
  // GET path announces the whole body, sends its first `sentBytes` and closes the
  // connection.
  TestServer& DropMidBody(const std::string& path, std::string body, size_t sentBytes);
  // GET path serves `body` with a validator of the given kind and continues from
  // "Range: bytes=<n>-" when the request's If-Range (if any) is that validator;
  // otherwise the whole body comes again, with status 200. When `firstStopsAt` is below
  // the body's size, the first whole reply sends that many bytes and then closes the
  // connection (FirstReply::Cut) or waits for Resume (FirstReply::Pause).
  enum class Validator { ETag, LastModified, None };
  enum class FirstReply { Cut, Pause };
  TestServer& Ranged(const std::string& path, std::string body, Validator validator,
                     size_t firstStopsAt = std::string::npos, FirstReply stop = FirstReply::Cut);
  // GET path sends the first half of `body` and the rest only once Resume is called.
  TestServer& PauseMidBody(const std::string& path, std::string body);
  // Lets paused replies go on (also done by Stop).
  void Resume();
  static std::string ValidatorOf(Validator validator, const std::string& body);
  // GET path sends a body without end, chunk after chunk, until the client goes away.
  TestServer& Endless(const std::string& path);
  // GET and POST path announce `size` bytes and send one of them every `interval`.
  TestServer& Trickle(const std::string& path, size_t size, std::chrono::milliseconds interval);
  // Anything else: the underlying server, for routes of one's own.
  httplib::Server& server() { return *server_; }

  // ---- running --------------------------------------------------------------------------
  // Binds 127.0.0.1 on a free port and serves on a thread of its own. Throws
  // std::runtime_error when it cannot.
  void Start();
  // Releases stalled requests and stops; also done by the destructor.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https for a TLS server).
  std::string base() const;
  std::string url(const std::string& path) const { return base() + path; }

  // ---- what was asked -------------------------------------------------------------------
  std::vector<RecordedRequest> requests() const;
  size_t CountRequests(const std::string& path) const;
  // Waits until at least `n` requests for `path` (any path when empty) have arrived.
  bool WaitForRequests(size_t n, const std::string& path = "",
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // A body of `size` bytes that differs from position to position, so that misplaced or
  // repeated pieces show.
  static std::string PatternBody(size_t size, unsigned seed = 0);

 private:
  static std::string Literal(const std::string& path);
  // Waits until Resume or Stop; false when the server is stopping.
  bool WaitForResume();
  size_t CountLocked(const std::string& path) const;
  void Init();

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<RecordedRequest> requests_;
  bool stopping_ = false;
  bool resumed_ = false;
};

}  // namespace testsupport
