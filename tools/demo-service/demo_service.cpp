/*
 * Runs a small HTTP server that stands in for the template service for a client under test.
 * Prepare builds or loads every template archive, its thumbnail, the installer filler and the
 * catalogue JSON once. It then registers the routes and binds the socket, and Run serves until
 * Stop. Request handlers only read those prepared values afterwards, so they need no lock. The
 * report and request logs are appended from handler threads under one mutex and read back as JSON
 * at /reports and /requests. The post-routing handler logs each request before its answer is
 * written, and error statuses without a body get a short text body.
 */
#include "demo_service.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <type_traits>

#include "page_assets.h"
#include "templates.h"

namespace demo {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The root path redirects here with kStartQuery appended; the route matches only the path, so any
// query string reaches the same page.
constexpr char kStartPath[] = "/mini/1-0-0-0-0-0-0.html";
constexpr char kStartQuery[] = "?source=M-01";
constexpr char kPptxType[] =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";
// Passed to set_payload_max_length in Prepare, so it bounds every request body, /report posts
// included.
constexpr size_t kMaxBody = 64 * 1024;   // reports and version queries are small
// Append drops the oldest entry once a list holds this many, so memory stays bounded however long
// the service runs.
constexpr size_t kMaxKept = 10000;       // reports and logged requests kept for reading back
// Log keeps request bodies up to this many bytes verbatim and records only the size of larger
// ones.
constexpr size_t kMaxLoggedBody = 4096;

// Accepts only a whole decimal number within [min, max]. stol must consume every character, so
// "12x" (2 of 3 used) fails, and stol's invalid_argument or out_of_range both turn into false.
// *out is written only on success.
bool ParseInt(const std::string& text, long min, long max, long* out) {
  if (text.empty()) return false;
  size_t used = 0;
  long v = 0;
  try {
    v = std::stol(text, &used, 10);
  } catch (...) {
    return false;
  }
  if (used != text.size() || v < min || v > max) return false;
  *out = v;
  return true;
}

// Reads the whole file in binary mode, so template bytes are served unchanged; throws if the file
// cannot be opened, which Prepare turns into its error text.
std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Writes next to the final name and renames, so a crash never leaves half a template behind.
void WriteFileAtomically(const fs::path& path, const std::string& bytes) {
  // The temporary file sits beside the target ("x.pptx" becomes "x.pptx.part"), so the rename
  // stays within one directory.
  const fs::path tmp = path.string() + ".part";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check makes a failure while flushing the last bytes show up in the stream
    // state as well.
    f.close();
    if (!f) throw std::runtime_error("cannot write " + tmp.string());
  }
  // fs::rename throws on failure, and Prepare catches that like any read error.
  fs::rename(tmp, path);
}

// Supplies the phrase for the plain-text body the error handler adds. Unlisted codes fall back by
// class: 403 gives "Client Error" and 503 gives "Server Error".
const char* Reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    default: return status < 500 ? "Client Error" : "Server Error";
  }
}

// Erasing the front before pushing keeps at most kMaxKept entries, oldest first; both callers hold
// the mutex.
void Append(std::vector<json>& list, json entry) {
  if (list.size() >= kMaxKept) list.erase(list.begin());
  list.push_back(std::move(entry));
}

}  // namespace

std::string Usage() {
  return "Usage: quenda-demo-service [options]\n"
         "A local stand-in for the Corvella template service.\n"
         "\n"
         "  --host ADDR           address to listen on (default 127.0.0.1)\n"
         "  --port N              port to listen on (default 18080; 0 picks a free one)\n"
         "  --update              the version query answers 0: the client fetches\n"
         "                        /soft/Setup.exe and hands over to its updater\n"
         "  --version-reply TEXT  exact body of the version answer (default 1)\n"
         "  --version-status N    HTTP status of the version answer (default 200)\n"
         "  --files DIR           keep the template files as DIR/<id>.pptx: written there\n"
         "                        when missing, served from there as they are\n"
         "  --rate KIB            send template files at no more than KIB KiB/s\n"
         "  --verbose             log every request on standard error\n"
         "  --help                show this text\n"
         "\n"
         "The first line on standard output is \"listening on http://HOST:PORT\".\n";
}

// Walks the arguments once, and the lambdas consume an option's value by advancing i. Later
// options overwrite earlier ones, so "--update --version-reply 2" answers 2. The first bad
// argument stops parsing with error set.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  Options o;
  error->clear();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The option's value: present and not empty.
    auto text = [&](std::string* out) {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        *error = a + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    // Parses the value as a long within [min, max] and converts it to whatever the target points
    // at: int for port and status, size_t for rate. The bounds are checked before the cast, so the
    // value always fits.
    auto number = [&](long min, long max, auto* out) {
      std::string v;
      long n = 0;
      if (!text(&v)) return false;
      if (!ParseInt(v, min, max, &n)) {
        *error = a + " takes a number from " + std::to_string(min) + " to " + std::to_string(max) +
                 ", not \"" + v + "\"";
        return false;
      }
      *out = static_cast<std::remove_pointer_t<decltype(out)>>(n);
      return true;
    };
    bool ok = true;
    // error was cleared on entry, so a help request is told apart from a failure only by the empty
    // error.
    if (a == "--help" || a == "-h") {
      return std::nullopt;
    } else if (a == "--host") {
      ok = text(&o.host);
    } else if (a == "--port") {
      ok = number(0, 65535, &o.port);
    } else if (a == "--update") {
      o.versionReply = "0";
    } else if (a == "--version-reply") {
      // May be empty on purpose: an empty answer is one of the replies a client must survive.
      ok = i + 1 < args.size();
      if (ok) o.versionReply = args[++i];
      else *error = a + " needs a value";
    } else if (a == "--version-status") {
      ok = number(200, 599, &o.versionStatus);
    } else if (a == "--files") {
      ok = text(&o.filesDir);
    } else if (a == "--rate") {
      // With a lower bound of 1, the default of 0 (full speed) can only come from leaving the
      // option out.
      ok = number(1, 1 << 20, &o.rateKiB);
    } else if (a == "--verbose") {
      o.verbose = true;
    } else {
      *error = "unknown option \"" + a + "\"";
      ok = false;
    }
    if (!ok) return std::nullopt;
  }
  return o;
}

// Prepare fills templates, installer, catalogue and startPage before the routes exist, and nothing
// writes them afterwards. Handlers therefore read them without the mutex, and ServeTemplate can
// keep a pointer into a template's bytes for a slow download.
struct DemoService::Impl {
  struct Template {
    TemplateInfo info;
    std::string bytes;
    std::string thumbnail;
  };

  Options options;
  httplib::Server server;
  // Stays -1 until Prepare binds successfully.
  int port = -1;
  std::vector<Template> templates;
  std::string installer;
  std::string catalogue;  // JSON text, also embedded in the start page
  std::string startPage;

  std::mutex mutex;  // guards the two lists below
  std::vector<json> reports;
  std::vector<json> requests;

  // Let Run and Stop, called on different threads, agree on whether the server will still start
  // listening.
  std::atomic<bool> stopping{false};
  std::atomic<bool> inRun{false};

  void LoadTemplates();
  void BuildCatalogue();
  void Routes();
  void ServeTemplate(const Template& t, httplib::Response& res) const;
  void Log(const httplib::Request& req, const httplib::Response& res);
};

// With filesDir set, a missing file is generated and written first, and then every template is
// read back from disk. A file already there, even an edited one, is what gets served and what the
// catalogue's size reports.
void DemoService::Impl::LoadTemplates() {
  if (!options.filesDir.empty()) fs::create_directories(options.filesDir);
  for (const TemplateInfo& info : Catalogue()) {
    Template t{info, {}, BuildThumbnailSvg(info)};
    if (options.filesDir.empty()) {
      t.bytes = BuildPresentation(info);
    } else {
      const fs::path path = fs::path(options.filesDir) / (info.id + ".pptx");
      if (!fs::exists(path)) WriteFileAtomically(path, BuildPresentation(info));
      t.bytes = ReadFile(path);
    }
    templates.push_back(std::move(t));
  }
}

// Must run after LoadTemplates, since each entry's size is the length of the bytes actually
// served.
void DemoService::Impl::BuildCatalogue() {
  json list = json::array();
  for (const Template& t : templates) {
    list.push_back({{"id", t.info.id},
                    {"title", t.info.title},
                    {"category", t.info.category},
                    {"filename", t.info.fileName},
                    {"url", "/tpl/" + t.info.id + ".pptx"},
                    {"thumb", "/thumb/" + t.info.id + ".svg"},
                    {"size", t.bytes.size()},
                    {"pages", t.info.pages}});
  }
  catalogue = json{{"categories", Categories()}, {"templates", list}}.dump();

  // The catalogue sits in a script element: keep "</" out of it.
  std::string embedded;
  // JSON text can hold '<' only inside strings, where "\/" is a legal escape for '/'. Turning "</"
  // into "<\/" therefore keeps the same JSON value, and nothing in it can close the script element
  // early. For example, "a</b" becomes "a<\/b".
  for (size_t i = 0; i < catalogue.size(); ++i) {
    if (catalogue[i] == '<' && i + 1 < catalogue.size() && catalogue[i + 1] == '/')
      embedded += "<\\";
    else
      embedded += catalogue[i];
  }
  startPage = std::string(assets::kGalleryHtml);
  const std::string mark = "{{CATALOGUE}}";
  // Only the first mark is replaced. A page without the mark makes Prepare fail instead of serving
  // a page with no catalogue.
  const size_t at = startPage.find(mark);
  if (at == std::string::npos) throw std::runtime_error("start page without catalogue mark");
  startPage.replace(at, mark.size(), embedded);
}

void DemoService::Impl::ServeTemplate(const Template& t, httplib::Response& res) const {
  res.set_header("Content-Disposition", "attachment; filename=\"" + t.info.id + ".pptx\"");
  if (options.rateKiB == 0) {
    res.set_content(t.bytes, kPptxType);
    return;
  }
  // Slow on purpose, for watching a download in progress; small slices keep shutdown quick.
  const size_t perSecond = options.rateKiB * 1024;
  const size_t slice = std::max<size_t>(1024, perSecond / 10);
  // Points into templates, which does not change after Prepare, so the pointer stays valid for the
  // whole transfer.
  const std::string* bytes = &t.bytes;
  res.set_content_provider(
      bytes->size(), kPptxType,
      [bytes, perSecond, slice](size_t offset, size_t length, httplib::DataSink& sink) {
        const size_t n = std::min(length, slice);
        std::this_thread::sleep_for(std::chrono::microseconds(n * 1000000 / perSecond));
        // Only n of the requested length is written; the library asks again from the new offset
        // until the size given above has gone out, and a false return ends the response.
        return sink.write(bytes->data() + offset, n);
      });
}

// Runs on the handler's thread. The standard-error line covers every request, while the JSON entry
// skips the reading-back routes. The entry keeps method, path, full target with query, status and
// two headers, plus either the body or only its size.
void DemoService::Impl::Log(const httplib::Request& req, const httplib::Response& res) {
  if (options.verbose) {
    std::fprintf(stderr, "%s %s -> %d\n", req.method.c_str(), req.target.c_str(), res.status);
  }
  // The reading-back routes would only drown what tests look for.
  if (req.path == "/report" || req.path == "/reports" || req.path == "/requests") return;
  json entry = {{"method", req.method},
                {"path", req.path},
                {"target", req.target},
                {"status", res.status},
                {"content_type", req.get_header_value("Content-Type")},
                {"user_agent", req.get_header_value("User-Agent")}};
  if (!req.body.empty()) {
    if (req.body.size() <= kMaxLoggedBody)
      entry["body"] = req.body;
    else
      entry["body_size"] = req.body.size();
  }
  std::lock_guard<std::mutex> lock(mutex);
  // seq is the list length just before this entry is added, read under the same lock as the
  // append.
  entry["seq"] = requests.size();
  Append(requests, std::move(entry));
}

void DemoService::Impl::Routes() {
  // Built once and captured by value, so the redirect target is not rebuilt per request.
  const std::string start = std::string(kStartPath) + kStartQuery;
  server.Get("/", [start](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(start);
  });

  server.Get(kStartPath, [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(startPage, "text/html; charset=utf-8");
  });
  server.Get("/mini/static/gallery.css", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(assets::kGalleryCss), "text/css; charset=utf-8");
  });
  server.Get("/mini/static/gallery.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(assets::kGalleryJs), "text/javascript; charset=utf-8");
  });
  server.Get("/help.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(assets::kHelpHtml), "text/html; charset=utf-8");
  });
  server.Get("/api/templates", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(catalogue, "application/json; charset=utf-8");
  });

  // Linear search by id. It returns a pointer into templates, which stays valid because the vector
  // is fixed after Prepare.
  auto find = [this](const std::string& id) -> const Template* {
    for (const Template& t : templates)
      if (t.info.id == id) return &t;
    return nullptr;
  };
  // The pattern admits only letters, digits, '_' and '-' in the id, so a path such as
  // /tpl/../x.pptx never reaches find. An unknown id gets 404 and the error handler's text body.
  server.Get(R"(/tpl/([0-9A-Za-z_-]+)\.pptx)", [this, find](const httplib::Request& req,
                                                            httplib::Response& res) {
    const Template* t = find(req.matches[1]);
    if (!t) {
      res.status = 404;
      return;
    }
    ServeTemplate(*t, res);
  });
  server.Get(R"(/thumb/([0-9A-Za-z_-]+)\.svg)", [find](const httplib::Request& req,
                                                       httplib::Response& res) {
    const Template* t = find(req.matches[1]);
    if (!t) {
      res.status = 404;
      return;
    }
    res.set_header("Cache-Control", "max-age=3600");
    res.set_content(t->thumbnail, "image/svg+xml");
  });

  // The client posts a fixed JSON body; a browser may just open the address. Only the leading
  // number of the answer matters to the client: 1 means it is current.
  auto version = [this](const httplib::Request& req, httplib::Response& res) {
    // Requests without m=soft and c=softversion among their parameters get 404. Status and body
    // come straight from the options, so a test can make the answer empty, non-numeric or an error
    // code.
    if (req.get_param_value("m") != "soft" || req.get_param_value("c") != "softversion") {
      res.status = 404;
      return;
    }
    res.status = options.versionStatus;
    res.set_header("Cache-Control", "no-store");
    res.set_content(options.versionReply, "text/plain; charset=utf-8");
  };
  server.Get("/soft/version", version);
  server.Post("/soft/version", version);

  server.Get("/soft/Setup.exe", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"Setup.exe\"");
    res.set_content(installer, "application/octet-stream");
  });

  // The start page's test hook: with "&report=1" it posts here what it saw.
  server.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
    // Parsing with exceptions off yields a discarded value for malformed JSON instead of throwing;
    // arrays and scalars are refused as well.
    json entry = json::parse(req.body, nullptr, false);
    if (entry.is_discarded() || !entry.is_object()) {
      res.status = 400;
      res.set_content("a report is one JSON object\n", "text/plain; charset=utf-8");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      // received is the list length before the append, read under the lock.
      entry["received"] = reports.size();
      Append(reports, std::move(entry));
    }
    res.status = 204;
  });
  server.Get("/reports", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex);
    res.set_header("Cache-Control", "no-store");
    res.set_content(json(reports).dump(), "application/json; charset=utf-8");
  });
  server.Get("/requests", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex);
    res.set_header("Cache-Control", "no-store");
    res.set_content(json(requests).dump(), "application/json; charset=utf-8");
  });

  // Fills only empty bodies, so the 400 text from /report is kept while a bare 404 becomes "404
  // Not Found\n".
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty())
      res.set_content(std::to_string(res.status) + " " + Reason(res.status) + "\n",
                      "text/plain; charset=utf-8");
  });
  // Logged before the answer goes out: once a client has its answer, its request is readable
  // at /requests (the server's logger would run only after the write).
  server.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) { Log(req, res); });
}

DemoService::DemoService(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

DemoService::~DemoService() = default;

// Order matters. Templates come first because the catalogue lists their sizes, then the installer
// and catalogue, and routes only once everything they serve exists. Binding comes last, so a
// failed build never leaves a port open. Any exception from file or archive work becomes error and
// a false return.
bool DemoService::Prepare(std::string* error) {
  Impl& d = *impl_;
  try {
    d.LoadTemplates();
    d.installer = BuildInstaller();
    d.BuildCatalogue();
  } catch (const std::exception& e) {
    *error = std::string("cannot prepare the template files: ") + e.what();
    return false;
  }
  d.Routes();
  // The page, five download workers and the update transfers may all be connected at once,
  // each holding its connection open between requests.
  d.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  d.server.set_payload_max_length(kMaxBody);
  // The library's default also sets SO_REUSEPORT, which would let a second copy share the
  // port with the first and take half of its requests; a busy port must be an error.
  d.server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Port 0 lets the system choose, and bind_to_any_port returns the chosen port or a negative
  // value. bind_to_port reports only success, so port stays -1 whenever either call fails.
  if (d.options.port == 0) {
    d.port = d.server.bind_to_any_port(d.options.host);
  } else if (d.server.bind_to_port(d.options.host, d.options.port)) {
    d.port = d.options.port;
  }
  if (d.port < 0) {
    *error = "cannot listen on " + d.options.host + ":" + std::to_string(d.options.port) +
             " (address in use or not available)";
    return false;
  }
  return true;
}

int DemoService::Port() const { return impl_->port; }

std::string DemoService::BaseUrl() const {
  const std::string& host = impl_->options.host;
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(impl_->port);
}

// inRun is raised before stopping is read, while Stop raises stopping before reading inRun. With
// these sequentially consistent atomics at least one side sees the other's write, so either Run
// never listens or Stop waits for it. Returns when the server stops or listening fails.
void DemoService::Run() {
  Impl& d = *impl_;
  d.inRun = true;
  if (!d.stopping) d.server.listen_after_bind();
  d.inRun = false;
}

// Polls every 5 ms and calls stop once the server reports it is running. If Run has already
// returned, inRun is false and the loop ends at once.
void DemoService::Stop() {
  Impl& d = *impl_;
  d.stopping = true;
  // The server ignores a stop before it has started listening, so wait for that moment
  // unless Run has not begun (it then sees `stopping` and never listens).
  while (d.inRun) {
    if (d.server.is_running()) {
      d.server.stop();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace demo
