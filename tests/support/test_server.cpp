/*
 * Wraps an httplib server that records each request into requests_ under lock_ from a pre-routing
 * hook, and fills in its body from a post-routing hook. Route builders register handlers that
 * misbehave in set ways: fixed replies, cut or paused bodies, range replies, and endless or slow
 * streams. Waiting handlers and WaitForRequests all sleep on changed_. Resume and Stop set
 * resumed_ or stopping_ and wake them. Start runs the listen loop on thread_ until Stop.
 */
#include "support/test_server.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdint>
#include <regex>
#include <stdexcept>

namespace testsupport {
namespace {
// A request is handled on one thread from routing to response.
thread_local size_t t_lastRecorded = 0;
}  // namespace

TestServer::TestServer() : server_(std::make_unique<httplib::Server>()) { Init(); }

TestServer::TestServer(const std::string& certFile, const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())),
      tls_(true) {
  // is_valid is false when httplib could not load the certificate or key, so the throw comes
  // before any hook is set.
  if (!server_->is_valid()) throw std::runtime_error("TLS server: bad certificate or key");
  Init();
}

void TestServer::Init() {
  // Connections a client keeps open would otherwise hold Stop for the default 5 s.
  server_->set_keep_alive_timeout(1);
  // A request is recorded before its handler runs (a stalled one too); its body is read
  // only while routing, so it is filled in once the handler has returned.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    {
      std::lock_guard<std::mutex> g(lock_);
      // The entry's index is kept per thread so the post-routing hook of the same request finds
      // it, even when other requests are recorded in between.
      t_lastRecorded = requests_.size();
      requests_.push_back({req.method, req.path, req.target, req.headers, req.body});
    }
    changed_.notify_all();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    {
      std::lock_guard<std::mutex> g(lock_);
      // Entries are only ever appended, so the index saved before routing still names this
      // request.
      if (t_lastRecorded < requests_.size()) requests_[t_lastRecorded].body = req.body;
    }
    // Waiters that look at bodies learn of it now, not at the next request.
    changed_.notify_all();
  });
}

TestServer::~TestServer() { Stop(); }

std::string TestServer::Literal(const std::string& path) {
  // httplib takes a route path as a regular expression, so metacharacters get a backslash:
  // "/a.b?x" becomes "/a\.b\?x" and matches only that exact path.
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(path, special, R"(\$&)");
}

namespace {
httplib::Server::Handler Fixed(std::string body, int status, const std::string& contentType) {
  return [body = std::move(body), status, contentType](const httplib::Request&,
                                                       httplib::Response& res) {
    res.status = status;
    res.set_content(body, contentType);
  };
}
}  // namespace

TestServer& TestServer::Serve(const std::string& path, std::string body, int status,
                              const std::string& contentType) {
  server_->Get(Literal(path), Fixed(std::move(body), status, contentType));
  return *this;
}

TestServer& TestServer::ServePost(const std::string& path, std::string body, int status,
                                  const std::string& contentType) {
  server_->Post(Literal(path), Fixed(std::move(body), status, contentType));
  return *this;
}

TestServer& TestServer::Redirect(const std::string& path, const std::string& location,
                                 int status) {
  server_->Get(Literal(path), [location, status](const httplib::Request&,
                                                 httplib::Response& res) {
    res.set_redirect(location, status);
  });
  return *this;
}

TestServer& TestServer::Chunked(const std::string& path, std::vector<std::string> chunks) {
  // The same handler serves GET and POST. Each element goes out as one chunk, and a failed write
  // (client gone) ends the stream.
  auto chunked = [chunks = std::move(chunks)](const httplib::Request&,
                                             httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/plain", [chunks](size_t, httplib::DataSink& sink) {
          for (const std::string& c : chunks)
            if (!sink.write(c.data(), c.size())) return false;
          sink.done();
          return true;
        });
  };
  server_->Get(Literal(path), chunked);
  server_->Post(Literal(path), chunked);
  return *this;
}

TestServer& TestServer::Stall(const std::string& path) {
  auto stall = [this](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> g(lock_);
    // The wait releases lock_ while asleep. Only Stop sets stopping_, after which the reply is a
    // 503.
    changed_.wait(g, [this] { return stopping_; });
    res.status = 503;
  };
  server_->Get(Literal(path), stall);
  server_->Post(Literal(path), stall);
  return *this;
}

TestServer& TestServer::DropMidBody(const std::string& path, std::string body,
                                    size_t sentBytes) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  server_->Get(Literal(path), [shared, sentBytes](const httplib::Request&,
                                                  httplib::Response& res) {
    // The announced length is the whole body, but at most sentBytes are written. With 100 bytes
    // and sentBytes 40, the client sees a Content-Length of 100, gets 40 bytes and then loses the
    // connection.
    res.set_content_provider(shared->size(), "application/octet-stream",
                             [shared, sentBytes](size_t, size_t, httplib::DataSink& sink) {
                               sink.write(shared->data(), std::min(sentBytes, shared->size()));
                               return false;  // cuts the connection
                             });
  });
  return *this;
}

std::string TestServer::ValidatorOf(Validator validator, const std::string& body) {
  switch (validator) {
    case Validator::ETag:
      // The tag depends on both size and content hash, so a changed body gets a different
      // validator, e.g. "v-3-<hash>" for a three-byte body.
      return "\"v-" + std::to_string(body.size()) + "-" +
             std::to_string(std::hash<std::string>{}(body)) + "\"";
    case Validator::LastModified:
      // The same value for every body, so this validator never tells bodies apart.
      return "Wed, 21 Oct 2015 07:28:00 GMT";
    case Validator::None:
      break;
  }
  // None gives an empty string, which Ranged takes as sending no validator header.
  return {};
}

bool TestServer::WaitForResume() {
  std::unique_lock<std::mutex> g(lock_);
  // When both flags are set, stopping wins: the result is false and the reply is cut.
  changed_.wait(g, [this] { return resumed_ || stopping_; });
  return !stopping_;
}

void TestServer::Resume() {
  {
    std::lock_guard<std::mutex> g(lock_);
    // resumed_ is never cleared, so after one Resume every later pause goes straight on.
    resumed_ = true;
  }
  changed_.notify_all();
}

TestServer& TestServer::PauseMidBody(const std::string& path, std::string body) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  server_->Get(Literal(path), [this, shared](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(shared->size(), "application/octet-stream",
                             [this, shared](size_t offset, size_t, httplib::DataSink& sink) {
                               // The first provider call sends the first half and returns. httplib
                               // then calls again at offset half, and that call blocks until
                               // Resume or Stop. With 10 bytes, 5 go out at once and the other 5
                               // after Resume.
                               const size_t half = shared->size() / 2;
                               if (offset == 0) return sink.write(shared->data(), half);
                               return WaitForResume() &&
                                      sink.write(shared->data() + half, shared->size() - half);
                             });
  });
  return *this;
}

TestServer& TestServer::Ranged(const std::string& path, std::string body, Validator validator,
                               size_t firstStopsAt, FirstReply stop) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  auto cutDone = std::make_shared<std::atomic<bool>>(false);  // the first whole reply
  const std::string value = ValidatorOf(validator, *shared);
  const char* header = validator == Validator::ETag ? "ETag" : "Last-Modified";
  server_->Get(Literal(path), [=, this](const httplib::Request& req, httplib::Response& res) {
    if (!value.empty()) res.set_header(header, value);
    const bool ranged = req.has_header("Range");
    // A range request continues when it has no If-Range or one equal to the validator. With
    // Validator::None the value is empty, so any non-empty If-Range fails the match.
    if (ranged && (!req.has_header("If-Range") || req.get_header_value("If-Range") == value)) {
      res.set_content(*shared, "application/octet-stream");  // the server makes it a 206
      return;
    }
    if (ranged) {
      // The server's range handling would cut any reply with a length: the whole body
      // goes chunked.
      res.status = 200;
      res.set_chunked_content_provider("application/octet-stream",
                                       [shared](size_t, httplib::DataSink& sink) {
                                         sink.write(shared->data(), shared->size());
                                         sink.done();
                                         return true;
                                       });
      return;
    }
    // Only a plain GET can stop, and only when firstStopsAt is below the size. The shared exchange
    // lets just the first such request do so. With a 10-byte body and firstStopsAt 4, the first
    // reply sends 4 bytes and then cuts or waits, while later replies send all 10.
    const bool stops = firstStopsAt < shared->size() && !cutDone->exchange(true);
    res.set_content_provider(
        shared->size(), "application/octet-stream",
        [this, shared, stops, firstStopsAt, stop](size_t offset, size_t, httplib::DataSink& sink) {
          if (!stops) return sink.write(shared->data() + offset, shared->size() - offset);
          if (offset == 0) {
            sink.write(shared->data(), firstStopsAt);
            if (stop == FirstReply::Cut) return false;  // cuts the connection
            // For Pause, returning true makes httplib call again at offset firstStopsAt, where the
            // call below waits for Resume.
            return true;
          }
          return WaitForResume() && sink.write(shared->data() + offset, shared->size() - offset);
        });
  });
  return *this;
}

TestServer& TestServer::Endless(const std::string& path) {
  // One 64 KiB patterned chunk is built once and written again and again.
  auto chunk = std::make_shared<const std::string>(PatternBody(64 * 1024, 77));
  server_->Get(Literal(path), [this, chunk](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [this, chunk](size_t, httplib::DataSink& sink) {
                                       {
                                         std::lock_guard<std::mutex> g(lock_);
                                         // Checking stopping_ before each chunk lets Stop end the
                                         // stream. A failed write ends it when the client goes
                                         // away.
                                         if (stopping_) return false;
                                       }
                                       return sink.write(chunk->data(), chunk->size());
                                     });
  });
  return *this;
}

TestServer& TestServer::Trickle(const std::string& path, size_t size,
                                std::chrono::milliseconds interval) {
  auto trickle = [this, size, interval](const httplib::Request&, httplib::Response& res) {
    // httplib keeps calling while fewer than size bytes have gone out, and each call waits up to
    // interval and then writes one byte. Size 3 with 100 ms therefore takes about 300 ms.
    res.set_content_provider(size, "application/octet-stream",
                             [this, interval](size_t, size_t, httplib::DataSink& sink) {
                               // The pace is the server's fault being played; Stop ends it.
                               std::unique_lock<std::mutex> g(lock_);
                               if (changed_.wait_for(g, interval, [this] { return stopping_; }))
                                 return false;
                               // The lock is dropped before writing, so a slow client does not
                               // hold up recording or Stop.
                               g.unlock();
                               return sink.write("t", 1);
                             });
  };
  server_->Get(Literal(path), trickle);
  server_->Post(Literal(path), trickle);
  return *this;
}

void TestServer::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket already accepts connections; Stop only works once the loop runs.
  while (!server_->is_running()) std::this_thread::yield();
}

void TestServer::Stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    // stopping_ is set and waiters are woken before server_->stop, so stalled, paused and
    // trickling handlers return and join does not hang on them. A second Stop finds thread_ not
    // joinable and only sets the flag again.
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string TestServer::base() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard<std::mutex> g(lock_);
  // Returns a copy taken under the lock, so the caller can read it while requests keep arriving.
  return requests_;
}

size_t TestServer::CountLocked(const std::string& path) const {
  size_t n = 0;
  for (const RecordedRequest& r : requests_)
    if (path.empty() || r.path == path) ++n;
  return n;
}

size_t TestServer::CountRequests(const std::string& path) const {
  std::lock_guard<std::mutex> g(lock_);
  return CountLocked(path);
}

bool TestServer::WaitForRequests(size_t n, const std::string& path,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> g(lock_);
  // The count is rechecked under lock_ each time changed_ is notified, which both recording hooks
  // do. False means the timeout came first.
  return changed_.wait_for(g, timeout, [&] { return CountLocked(path) >= n; });
}

std::string TestServer::PatternBody(size_t size, unsigned seed) {
  std::string s(size, '\0');
  // The state starts from a fixed value mixed with seed. Each byte is the low byte of the state
  // after three shift-and-xor steps, so the same size and seed always give the same body.
  uint32_t x = 2463534242u ^ seed;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

}  // namespace testsupport
