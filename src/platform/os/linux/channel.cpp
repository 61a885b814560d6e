// The request channel: length-prefixed messages over a Unix stream socket in a private
// folder of the user's runtime folder (else the cache folder). A connection is accepted
// only from a process of the same user.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/linux/internal.h"
#include "platform/os/os.h"

namespace os {

using namespace linux_detail;

namespace {

// Requests and answers are small texts; anything larger is a broken peer.
constexpr uint32_t kMaxMessage = 1u << 20;

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Each message is a 4-byte length in the machine's own byte order, then the bytes themselves. For
// example, "show" goes out as a length word holding 4 and then 4 text bytes. Text over kMaxMessage
// is refused before anything is written, so no header is ever sent without its body.
bool SendMessage(int fd, const std::string& text) {
  const uint32_t size = static_cast<uint32_t>(text.size());
  return text.size() <= kMaxMessage && WriteAll(fd, reinterpret_cast<const char*>(&size), sizeof(size)) &&
         WriteAll(fd, text.data(), text.size());
}

// The length is checked before the resize, so a corrupt header cannot make the string grow to
// gigabytes. On failure `text` may hold a partial message.
bool ReceiveMessage(int fd, std::string& text) {
  uint32_t size = 0;
  if (!ReadAll(fd, reinterpret_cast<char*>(&size), sizeof(size)) || size > kMaxMessage) return false;
  text.resize(size);
  return ReadAll(fd, text.data(), size);
}

class UnixChannelServer : public ChannelServer {
 public:
  UnixChannelServer(std::string folder, std::string address, int listener,
                    std::function<std::string(const std::string&)> handler)
      : folder_(std::move(folder)), address_(std::move(address)), listener_(listener),
        handler_(std::move(handler)) {
    // The pipe lets the destructor wake the thread, whose poll otherwise waits without a timeout.
    if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { Run(); });
  }

  // The steps run in order: set the flag, wake poll, join, and only then close the descriptors the
  // thread is polling. Unlinking the socket first empties the folder so rmdir can remove it.
  ~UnixChannelServer() override {
    stopping_ = true;
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]})
      if (fd >= 0) close(fd);
    unlink(address_.c_str());
    rmdir(folder_.c_str());
  }

  std::wstring Folder() const override { return FromUtf8(folder_); }
  std::wstring Address() const override { return FromUtf8(address_); }

 private:
  // One thread serves every connection: requests are short and must not interleave.
  void Run() {
    std::vector<int> peers;
    while (!stopping_) {
      // The poll set is rebuilt on each pass because `peers` changes. Slot 0 is the listener, slot
      // 1 the wake pipe, and peers start at index 2.
      std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      for (int p : peers) fds.push_back({p, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // A peer accepted here was not in this pass's poll set, so it is served from the next pass
      // on.
      if (fds[0].revents & POLLIN) Accept(peers);
      std::vector<int> gone;
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        std::string request;
        // A hang-up or error without POLLIN, a bad frame or a failed answer drops the peer.
        // Closing waits until after the loop so `fds` stays in step with `peers`.
        if (!(fds[i].revents & POLLIN) || !ReceiveMessage(fds[i].fd, request) ||
            !SendMessage(fds[i].fd, handler_(request)))
          gone.push_back(fds[i].fd);
      }
      for (int fd : gone) {
        close(fd);
        std::erase(peers, fd);
      }
    }
    for (int p : peers) close(p);
  }

  void Accept(std::vector<int>& peers) {
    const int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    // A connection from another user is closed before any byte is read.
    if (!PeerIsThisUser(peer)) {
      close(peer);
      return;
    }
    peers.push_back(peer);
  }

  std::string folder_, address_;
  int listener_;
  int wake_[2] = {-1, -1};
  std::function<std::string(const std::string&)> handler_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// This map keeps one connection per address across calls, and 0 means none is open. The mutex also
// keeps each request and its answer together.
std::mutex g_clientsLock;
std::map<std::string, int> g_clients;  // address -> connected socket

}  // namespace

namespace linux_detail {

std::string RuntimeFolder() {
  // Only an absolute XDG_RUNTIME_DIR counts; an unset or relative value gives an empty string.
  std::string runtime = Env("XDG_RUNTIME_DIR");
  return runtime.empty() || runtime[0] != '/' ? std::string() : runtime;
}

std::string PrivateSocketFolder() {
  const std::string runtime = RuntimeFolder();
  return runtime.empty() ? CacheFolder() : runtime;
}

namespace {
bool FillAddress(const std::string& path, sockaddr_un& addr) {
  // The path and its terminating NUL must fit in sun_path.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}
}  // namespace

int ListenUnix(const std::string& path, bool nonBlocking) {
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  // The socket file is made readable and writable by the owner only.
  chmod(path.c_str(), 0600);
  return fd;
}

int ConnectUnix(const std::string& path) {
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool PeerIsThisUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  // SO_PEERCRED reports the credentials the connecting process had when it connected.
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

}  // namespace linux_detail

std::unique_ptr<ChannelServer> ServeChannel(std::function<std::string(const std::string&)> handler) {
  const std::string base = PrivateSocketFolder();
  if (base.empty()) return nullptr;
  std::string folder = base + "/quenda-channel-XXXXXX";
  // mkdtemp fills in the XXXXXX in place and creates the folder.
  if (!mkdtemp(folder.data())) return nullptr;  // mode 0700
  const std::string address = folder + "/socket";
  const int fd = ListenUnix(address, false);
  if (fd < 0) {
    unlink(address.c_str());
    rmdir(folder.c_str());
    DebugOutput(L"request channel unavailable in " + FromUtf8(base));
    return nullptr;
  }
  return std::make_unique<UnixChannelServer>(folder, address, fd, std::move(handler));
}

bool CallChannel(const std::wstring& address, const std::string& request, std::string& answer) {
  const std::string path = ToUtf8(address);
  std::lock_guard<std::mutex> g(g_clientsLock);
  // A kept connection may have been dropped by the server meanwhile: one fresh try.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // operator[] inserts 0 for an unseen address, which the next line treats as not connected.
    int& fd = g_clients[path];
    if (fd <= 0) fd = ConnectUnix(path);
    if (fd < 0) {
      fd = 0;
      return false;
    }
    // A failed exchange closes and forgets the socket, so the second pass connects anew. For
    // example, if the server restarted, the stale socket fails on the first pass and a fresh
    // connection carries the request on the second.
    if (SendMessage(fd, request) && ReceiveMessage(fd, answer)) return true;
    close(fd);
    fd = 0;
  }
  return false;
}

}  // namespace os
