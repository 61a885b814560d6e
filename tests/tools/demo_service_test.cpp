// The demo service as the client, the end-to-end tests and a person use it: the real
// program on a loopback port, spoken to over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>
#include <jsc/jsc.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "demo_process.h"
#include "support/temp_dir.h"

namespace {

using demotest::DemoProcess;
using demotest::RunToExit;
using nlohmann::json;
namespace fs = std::filesystem;

// Start page path; the redirect from "/" must name exactly this string.
constexpr char kStartPage[] = "/mini/1-0-0-0-0-0-0.html?source=M-01";
// Both the m and the c parameter are required; the 404 test drops or changes each one.
constexpr char kVersionQuery[] = "/soft/version?m=soft&c=softversion";
// Exactly what the client posts.
constexpr char kVersionBody[] = R"({"user_name" : "test","password" : "demo789"})";
constexpr char kVersionType[] = "application/json;charset=UTF-8";
constexpr char kPptxType[] =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";

// Talks to the port the process reported; timeouts use httplib's seconds overloads, 30 s to
// connect and 60 s per read.
httplib::Client ClientFor(const DemoProcess& demo) {
  httplib::Client c("127.0.0.1", demo.port());
  c.set_connection_timeout(30);
  c.set_read_timeout(60);
  return c;
}

// Returns a null json on a transport failure or a non-200 status, so a comparison against it fails
// instead of throwing; a malformed body still makes json::parse throw.
json Catalogue(httplib::Client& c) {
  auto res = c.Get("/api/templates");
  if (!res || res->status != 200) return json();
  return json::parse(res->body);
}

// ---- the archive checks ----------------------------------------------------------------

struct Archive {
  // Entry name to decompressed bytes, and to the compression method that the heavy-template check
  // compares with ZIP_CM_STORE.
  std::map<std::string, std::string> parts;  // name -> bytes
  std::map<std::string, int> methods;        // name -> compression method
};

// Opens the bytes as a zip, checking its consistency, and reads every entry.
testing::AssertionResult ReadArchive(const std::string& bytes, Archive* out) {
  zip_error_t error;
  zip_error_init(&error);
  // Flag 0 tells libzip not to free the buffer, which stays owned by `bytes`; the source is freed
  // here only on a failed open, because a successful open takes it over.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!src) return testing::AssertionFailure() << "no source";
  // ZIP_CHECKCONS makes the open fail when the archive's directory and entries disagree.
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!za) {
    zip_source_free(src);
    return testing::AssertionFailure() << "not a zip: " << zip_error_strerror(&error);
  }
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    // Entries whose stat fails are skipped, not reported.
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    // A short read counts as a failure, so a truncated entry fails with its name.
    const bool ok = f && zip_fread(f, data.data(), st.size) == static_cast<zip_int64_t>(st.size);
    if (f) zip_fclose(f);
    if (!ok) {
      zip_close(za);
      return testing::AssertionFailure() << "unreadable entry " << st.name;
    }
    out->parts[st.name] = std::move(data);
    out->methods[st.name] = st.comp_method;
  }
  zip_close(za);
  return testing::AssertionSuccess();
}

// Resolves a relationship target against the folder of the part that owns the .rels file.
std::string ResolveTarget(const std::string& relsName, const std::string& target) {
  // "ppt/slides/_rels/slide1.xml.rels" belongs to "ppt/slides/slide1.xml".
  const std::string folder = fs::path(relsName).parent_path().parent_path().string();
  // For "ppt/slides/_rels/slide1.xml.rels" and "../slideLayouts/slideLayout1.xml" the folder is
  // "ppt/slides" and the result is "ppt/slideLayouts/slideLayout1.xml"; for "_rels/.rels" the
  // folder is empty, and relative_path drops the leading slash of "/ppt/presentation.xml".
  return fs::path(folder + "/" + target).lexically_normal().relative_path().string();
}

// The package rules a presentation program relies on: well-formed parts, every part typed,
// every relationship pointing at a part that is there, one slide per slide id.
testing::AssertionResult IsPresentation(const Archive& a, int pages) {
  // Returns at the first absent name, so the message names a single part.
  for (const char* required :
       {"[Content_Types].xml", "_rels/.rels", "ppt/presentation.xml", "ppt/_rels/presentation.xml.rels",
        "ppt/slideMasters/slideMaster1.xml", "ppt/slideLayouts/slideLayout1.xml", "ppt/theme/theme1.xml"}) {
    if (!a.parts.count(required)) return testing::AssertionFailure() << "missing " << required;
  }
  // xml[name] builds each document in place in the map; every .xml and .rels part must parse.
  std::map<std::string, pugi::xml_document> xml;
  for (const auto& [name, data] : a.parts) {
    if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
    auto parsed = xml[name].load_buffer(data.data(), data.size());
    if (!parsed) return testing::AssertionFailure() << name << ": " << parsed.description();
  }

  // Each part needs an Override for its own "/name" or a Default for its extension;
  // "ppt/media/image1.bmp" is matched by "bmp", "[Content_Types].xml" by "xml".
  const pugi::xml_node types = xml["[Content_Types].xml"].child("Types");
  std::set<std::string> typedExtensions, typedParts;
  for (auto d : types.children("Default")) typedExtensions.insert(d.attribute("Extension").value());
  for (auto o : types.children("Override")) typedParts.insert(o.attribute("PartName").value());
  for (const auto& [name, data] : a.parts) {
    const std::string ext = name.substr(name.rfind('.') + 1);
    if (!typedParts.count("/" + name) && !typedExtensions.count(ext))
      return testing::AssertionFailure() << "no content type for " << name;
  }
  // The reverse check: each Override must name a part that is stored, once its leading slash is
  // removed.
  for (const std::string& part : typedParts)
    if (!a.parts.count(part.substr(1))) return testing::AssertionFailure() << "typed but absent: " << part;

  // Every Relationship in every .rels file must resolve, through ResolveTarget, to a stored part.
  for (const auto& [name, doc] : xml) {
    if (!name.ends_with(".rels")) continue;
    for (auto rel : doc.child("Relationships").children("Relationship")) {
      const std::string target = ResolveTarget(name, rel.attribute("Target").value());
      if (!a.parts.count(target))
        return testing::AssertionFailure() << name << " points at missing " << target;
    }
  }

  // Counts p:sldId children by their prefixed name, then requires slide1.xml through
  // slide<pages>.xml by name.
  const auto slideIds = xml["ppt/presentation.xml"].child("p:presentation").child("p:sldIdLst");
  const auto ids = std::distance(slideIds.children("p:sldId").begin(), slideIds.children("p:sldId").end());
  if (ids != pages) return testing::AssertionFailure() << ids << " slide ids, expected " << pages;
  for (int i = 1; i <= pages; ++i)
    if (!a.parts.count("ppt/slides/slide" + std::to_string(i) + ".xml"))
      return testing::AssertionFailure() << "no slide " << i;
  return testing::AssertionSuccess();
}

// ---- start page ------------------------------------------------------------------------

TEST(DemoServiceTest, StartPageCarriesTheCatalogueAndItsAssets) {
  // Default arguments: only "--port 0".
  DemoProcess demo;
  auto c = ClientFor(demo);

  auto page = c.Get(kStartPage);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<title>Corvella模版</title>"), std::string::npos);

  // The catalogue the page renders from is the one the service serves.
  const std::string open = "<script id=\"catalogue\" type=\"application/json\">";
  // The embedded catalogue sits between this exact opening tag and the next </script>, and must
  // equal what /api/templates returns.
  const size_t from = page->body.find(open);
  ASSERT_NE(from, std::string::npos);
  const size_t to = page->body.find("</script>", from);
  // If no closing tag follows, to is npos and substr takes the rest of the page, which json::parse
  // refuses with an exception that fails the test.
  const json embedded = json::parse(page->body.substr(from + open.size(), to - from - open.size()));
  EXPECT_EQ(embedded, Catalogue(c));

  for (const auto& [path, type] : std::vector<std::pair<std::string, std::string>>{
           {"/mini/static/gallery.css", "text/css; charset=utf-8"},
           {"/mini/static/gallery.js", "text/javascript; charset=utf-8"},
           {"/help.html", "text/html; charset=utf-8"}}) {
    SCOPED_TRACE(path);
    // The help page must appear as an href attribute; the two asset paths are matched as plain
    // substrings.
    EXPECT_NE(page->body.find(path == "/help.html" ? "href=\"/help.html\"" : path), std::string::npos);
    auto res = c.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), type);
    EXPECT_FALSE(res->body.empty());
  }

  // Each thumb URL from the embedded catalogue must return SVG that pugixml parses and whose first
  // element is svg.
  for (const auto& t : embedded["templates"]) {
    auto thumb = c.Get(t["thumb"].get<std::string>());
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->status, 200);
    EXPECT_EQ(thumb->get_header_value("Content-Type"), "image/svg+xml");
    pugi::xml_document svg;
    EXPECT_TRUE(svg.load_string(thumb->body.c_str())) << t["id"];
    EXPECT_STREQ(svg.first_child().name(), "svg");
  }

  // httplib does not follow redirects by default, so the 302 itself is checked.
  auto root = c.Get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 302);
  EXPECT_EQ(root->get_header_value("Location"), kStartPage);

  // Another mini page, an unknown path, an unknown thumbnail and an unknown static file must all
  // give 404.
  for (const char* path : {"/mini/2-0-0-0-0-0-0.html", "/nothing", "/thumb/9999.svg", "/mini/static/x.js"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << path;
  }
}

TEST(DemoServiceTest, PageScriptIsValidJavaScriptAndUsesTheBridge) {
  DemoProcess demo;
  auto c = ClientFor(demo);
  auto js = c.Get("/mini/static/gallery.js");
  ASSERT_TRUE(js);
  ASSERT_EQ(js->status, 200);

  // A syntax error would leave the client with a dead gallery and every page test failing.
  JSCContext* context = jsc_context_new();
  JSCException* exception = nullptr;
  const JSCCheckSyntaxResult result =
      jsc_context_check_syntax(context, js->body.data(), static_cast<gssize>(js->body.size()),
                               JSC_CHECK_SYNTAX_MODE_SCRIPT, "gallery.js", 1, &exception);
  // The report is copied into a std::string before the exception object is released.
  std::string message = exception ? jsc_exception_report(exception) : "";
  if (exception) g_object_unref(exception);
  g_object_unref(context);
  EXPECT_EQ(result, JSC_CHECK_SYNTAX_RESULT_SUCCESS) << message;

  // Every bridge function the client offers is called by name somewhere on the page.
  for (const char* fn : {"CallRequest", "RegisterRequest", "'notifyDownloadFinish'", "'downFile'",
                         "'openFile'", "'openDownloadDir'", "'changeDownloadDir'", "'getDownloadDir'",
                         "'getDownloadList'", "'getCacheSize'", "'cleanCache'", "'isShowLnkDlg'",
                         "'isLnkExists'", "'createLnk'", "'setNoShowLnkDlg'", "'openUrl'", "'isVip'",
                         "'feedback'", "'minimizedWindow'", "'maximizedWindow'", "'normalWindow'",
                         "'closeWindow'", "'refreshWindow'"}) {
    // Quoted names are searched with their single quotes, so they must appear as string literals;
    // CallRequest and RegisterRequest are matched bare.
    EXPECT_NE(js->body.find(fn), std::string::npos) << fn;
  }
}

// ---- version query ---------------------------------------------------------------------

struct VersionCase {
  // Command-line options for one run, with the status and exact body both POST and GET must get.
  std::vector<std::string> args;
  int status;
  std::string body;
};

TEST(DemoServiceTest, VersionQueryAnswersAsConfigured) {
  // Default reply "1"; --update gives "0"; --version-reply is sent byte for byte, spaces, newline
  // or empty; --version-status changes only the status and combines with --update.
  const std::vector<VersionCase> cases = {
      {{}, 200, "1"},
      {{"--update"}, 200, "0"},
      {{"--version-reply", " 2\n"}, 200, " 2\n"},
      {{"--version-reply", ""}, 200, ""},
      {{"--version-status", "500"}, 500, "1"},
      {{"--update", "--version-status", "201"}, 201, "0"},
  };
  for (const auto& vc : cases) {
    std::string label;
    // For the last case the label is "[--update][--version-status][201]".
    for (const auto& a : vc.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    // A fresh process per case, so no option carries over to the next one.
    DemoProcess demo(vc.args);
    auto c = ClientFor(demo);

    auto posted = c.Post(kVersionQuery, kVersionBody, kVersionType);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, vc.status);
    EXPECT_EQ(posted->body, vc.body);

    // GET must answer exactly as POST does.
    auto got = c.Get(kVersionQuery);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, vc.status);
    EXPECT_EQ(got->body, vc.body);
  }
}

TEST(DemoServiceTest, VersionQueryNeedsItsQueryAndIsLogged) {
  DemoProcess demo;
  auto c = ClientFor(demo);
  // Missing c, missing both m and c, and a wrong c value are each refused with 404.
  for (const char* target : {"/soft/version", "/soft/version?m=soft", "/soft/version?m=soft&c=other"}) {
    auto res = c.Post(target, kVersionBody, kVersionType);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << target;
  }
  ASSERT_TRUE(c.Post(kVersionQuery, kVersionBody, kVersionType));

  // What the client sent is readable afterwards, for tests of the update check.
  auto log = c.Get("/requests");
  ASSERT_TRUE(log);
  const json entries = json::parse(log->body);
  // Three refused posts plus the accepted one: refused requests are logged too, in arrival order,
  // so the first entry has status 404.
  ASSERT_EQ(entries.size(), 4u) << log->body;
  const json& last = entries.back();
  EXPECT_EQ(last["method"], "POST");
  EXPECT_EQ(last["path"], "/soft/version");
  EXPECT_EQ(last["target"], kVersionQuery);
  EXPECT_EQ(last["content_type"], kVersionType);
  EXPECT_EQ(last["body"], kVersionBody);
  EXPECT_EQ(last["status"], 200);
  EXPECT_EQ(entries.front()["status"], 404);
}

// ---- installer -------------------------------------------------------------------------

// A file downloaded from an earlier run must still match: an updater compares installers,
// and the client treats an existing template file as already downloaded.
TEST(DemoServiceTest, InstallerAndTemplatesAreServedWholeAndTheSameOnEveryStart) {
  // The installer comes first; index 0 alone gets the type and minimum-size checks.
  const std::vector<std::string> paths = {"/soft/Setup.exe", "/tpl/1002.pptx", "/tpl/1007.pptx"};
  std::vector<std::string> first;
  for (int run = 0; run < 2; ++run) {
    DemoProcess demo;
    auto c = ClientFor(demo);
    for (size_t i = 0; i < paths.size(); ++i) {
      auto res = c.Get(paths[i]);
      ASSERT_TRUE(res);
      ASSERT_EQ(res->status, 200);
      EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
      if (i == 0) {
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
        // At least 64 KiB, 65536 bytes.
        EXPECT_GE(res->body.size(), 64u * 1024);
      }
      // The first run records each body; the second compares at the same index, using EXPECT_TRUE
      // so a failure does not print megabytes of bytes.
      if (run == 0)
        first.push_back(res->body);
      else
        EXPECT_TRUE(res->body == first[i]) << paths[i] << " changed between starts";
    }
  }
}

// ---- templates -------------------------------------------------------------------------

TEST(DemoServiceTest, TemplatesAreValidPresentationsOfTheAdvertisedSize) {
  DemoProcess demo;
  auto c = ClientFor(demo);
  const json catalogue = Catalogue(c);
  const json& templates = catalogue["templates"];
  // At least eight templates, which the heavy count below also needs.
  ASSERT_GE(templates.size(), 8u);

  std::set<std::string> ids;
  int heavy = 0;
  for (const auto& t : templates) {
    const std::string id = t["id"], fileName = t["filename"], url = t["url"];
    SCOPED_TRACE(id);
    // insert returns false in .second when an id repeats.
    EXPECT_TRUE(ids.insert(id).second) << "duplicate id";
    // The client names its files "<id>@<file name>" and recognises them by the one "@".
    EXPECT_EQ(id.find('@'), std::string::npos);
    EXPECT_EQ(fileName.find('@'), std::string::npos);
    EXPECT_EQ(fileName.find('/'), std::string::npos);
    EXPECT_TRUE(fileName.ends_with(".pptx"));
    EXPECT_EQ(url, "/tpl/" + id + ".pptx");
    // Each template's category must be one of catalogue["categories"].
    EXPECT_NE(std::find(catalogue["categories"].begin(), catalogue["categories"].end(), t["category"]),
              catalogue["categories"].end());

    // The client appends a cache-busting query to every download.
    auto res = c.Get(url + "?r=123456");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), kPptxType);
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
    // The advertised size must equal the bytes actually served.
    EXPECT_EQ(res->body.size(), t["size"].get<size_t>());

    Archive archive;
    ASSERT_TRUE(ReadArchive(res->body, &archive));
    EXPECT_TRUE(IsPresentation(archive, t["pages"].get<int>()));
    // 2 MiB is 2 * 1024 * 1024 = 2097152 bytes.
    if (res->body.size() >= 2u * 1024 * 1024) {
      ++heavy;
      // Heavy because of a real picture, stored the way office programs store media.
      ASSERT_TRUE(archive.parts.count("ppt/media/image1.bmp"));
      // ZIP_CM_STORE means the picture is stored uncompressed; "BM" is the start of a BMP file.
      EXPECT_EQ(archive.methods["ppt/media/image1.bmp"], ZIP_CM_STORE);
      EXPECT_EQ(archive.parts["ppt/media/image1.bmp"].substr(0, 2), "BM");
    }
  }
  // At least three templates must reach the 2 MiB threshold.
  EXPECT_GE(heavy, 3) << "a few templates must be several MiB";
}

TEST(DemoServiceTest, TemplateRoutesRefuseWhatIsNotATemplate) {
  DemoProcess demo;
  auto c = ClientFor(demo);
  // An unknown id, an extra suffix, no extension, a literal and a percent-encoded parent path, and
  // an "@" in the name must all give 404.
  for (const char* path : {"/tpl/9999.pptx", "/tpl/1001.pptx.bak", "/tpl/1001", "/tpl/../soft/Setup.exe",
                           "/tpl/%2e%2e%2fsoft%2fSetup.exe", "/tpl/1001@x.pptx"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }

  // A resumed transfer gets the part it asks for.
  auto whole = c.Get("/tpl/1003.pptx");
  ASSERT_TRUE(whole);
  // The range is inclusive, so bytes=1000-1999 is the 1000 bytes starting at offset 1000.
  auto part = c.Get("/tpl/1003.pptx", {{"Range", "bytes=1000-1999"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_TRUE(part->body == whole->body.substr(1000, 1000));

  // HEAD answers the size without the body.
  auto head = c.Head("/tpl/1003.pptx");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // HEAD reports the full size in Content-Length even though no body is sent.
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(whole->body.size()));
  EXPECT_TRUE(head->body.empty());
}

TEST(DemoServiceTest, FilesFolderIsFilledOnceAndServedAsItIs) {
  testsupport::TempDir dir("demo-files");
  // A path inside the temporary directory, given to --files.
  const std::string files = dir.file("templates");
  std::string original;
  {
    DemoProcess demo({"--files", files});
    auto c = ClientFor(demo);
    const json catalogue = Catalogue(c);
    // Every template served must be byte-identical to the file the service wrote under its id in
    // the folder.
    for (const auto& t : catalogue["templates"]) {
      const std::string id = t["id"];
      const std::string onDisk = testsupport::ReadTextFile(files + "/" + id + ".pptx");
      auto res = c.Get(t["url"].get<std::string>());
      ASSERT_TRUE(res);
      EXPECT_TRUE(res->body == onDisk) << id;
      // 1001's first contents are kept to prove the folder was filled before the file is
      // overwritten.
      if (id == "1001") original = onDisk;
    }
    // Only .pptx files may remain after filling.
    for (const auto& entry : fs::directory_iterator(files))
      EXPECT_EQ(entry.path().extension(), ".pptx") << "left behind: " << entry.path();
  }
  ASSERT_FALSE(original.empty());

  // Someone replaced a file: it is served as it now is, and its siblings stay as they were.
  testsupport::WriteTextFile(files + "/1001.pptx", "not really a presentation");
  // Timestamp of an untouched sibling, to show a second start does not rewrite files already
  // there.
  const auto before = fs::last_write_time(files + "/1002.pptx");
  DemoProcess demo({"--files", files});
  auto c = ClientFor(demo);
  auto replaced = c.Get("/tpl/1001.pptx");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->body, "not really a presentation");
  // Compares the first catalogue entry, so 1001 must come first; its size follows the replaced
  // file, 25 bytes.
  EXPECT_EQ(Catalogue(c)["templates"][0]["size"], replaced->body.size());
  EXPECT_EQ(fs::last_write_time(files + "/1002.pptx"), before);
}

TEST(DemoServiceTest, RateLimitedTransfersStillDeliverTheWholeFile) {
  // A throttled transfer must still arrive complete, with the advertised length and a readable
  // archive.
  DemoProcess demo({"--rate", "256"});
  auto c = ClientFor(demo);
  // The second template, by catalogue order.
  const json t = Catalogue(c)["templates"][1];
  auto res = c.Get(t["url"].get<std::string>() + "?r=1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(t["size"].get<size_t>()));
  ASSERT_EQ(res->body.size(), t["size"].get<size_t>());
  Archive archive;
  EXPECT_TRUE(ReadArchive(res->body, &archive));
}

// ---- the page's report hook ------------------------------------------------------------

TEST(DemoServiceTest, ReportsAreKeptInArrivalOrder) {
  DemoProcess demo;
  auto c = ClientFor(demo);
  // An empty list serialises as "[]".
  auto empty = c.Get("/reports");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, "[]");

  auto first = c.Post("/report", R"({"kind":"ready","bridge":true})", "application/json");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 204);
  // The nested JSON in value is kept as a string, not parsed.
  auto second = c.Post("/report", R"({"kind":"answer","fn":"getDownloadList","value":"{\"id_list\":\"\"}"})",
                       "application/json");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 204);

  // Non-JSON, an array, a bare string and an empty body are refused with 400, so only JSON objects
  // are stored; none of these are kept.
  for (const char* bad : {"not json", "[1,2]", "\"text\"", ""}) {
    auto res = c.Post("/report", bad, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << bad;
  }
  // About 100 KiB of payload; a 413 or a closed connection both pass, and nothing is stored either
  // way.
  auto huge = c.Post("/report", "{\"x\":\"" + std::string(100 * 1024, 'a') + "\"}", "application/json");
  if (huge) {
    EXPECT_EQ(huge->status, 413);  // the server may also just close the connection
  }

  auto list = c.Get("/reports");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->get_header_value("Content-Type"), "application/json; charset=utf-8");
  const json reports = json::parse(list->body);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["kind"], "ready");
  EXPECT_EQ(reports[0]["bridge"], true);
  // received counts from 0 in arrival order; refused posts take no number.
  EXPECT_EQ(reports[0]["received"], 0);
  EXPECT_EQ(reports[1]["fn"], "getDownloadList");
  EXPECT_EQ(reports[1]["value"], R"({"id_list":""})");
  EXPECT_EQ(reports[1]["received"], 1);

  // Reading back does not show up among the requests the service logs.
  auto log = c.Get("/requests");
  ASSERT_TRUE(log);
  // The /report and /reports calls above are absent from the request log, which stays "[]".
  EXPECT_EQ(log->body, "[]");
}

// ---- command line ----------------------------------------------------------------------

TEST(DemoServiceTest, CommandLineMistakesAreRefusedWithUsage) {
  // Options to run with and a phrase that stderr must contain.
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Each mistake must exit with 2 and print its message and the usage text to stderr, with nothing
  // on stdout; 70000 is above the port range, and --version-status refuses 99.
  const std::vector<Case> cases = {
      {{"--port", "http"}, "--port takes a number"},
      {{"--port", "70000"}, "--port takes a number"},
      {{"--port"}, "--port needs a value"},
      {{"--rate", "0"}, "--rate takes a number"},
      {{"--version-status", "99"}, "--version-status takes a number"},
      {{"--files", ""}, "--files needs a value"},
      {{"--colour"}, "unknown option"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.args.front());
    const auto r = RunToExit(k.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage:"), std::string::npos);
    EXPECT_TRUE(r.out.empty());
  }

  // --help exits with 0 and prints the options, --update among them, to stdout.
  const auto help = RunToExit({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--update"), std::string::npos);
}

TEST(DemoServiceTest, StartFailuresAreReportedAndStopIsClean) {
  DemoProcess running;
  // A second instance on a port already in use must exit with 1 and say it cannot listen.
  const auto taken = RunToExit({"--port", std::to_string(running.port())});
  EXPECT_EQ(taken.status, 1);
  EXPECT_NE(taken.err.find("cannot listen"), std::string::npos) << taken.err;

  testsupport::TempDir dir("demo-files");
  testsupport::WriteTextFile(dir.file("plain-file"), "x");
  // --files naming a regular file instead of a folder must fail setup with status 1.
  const auto notAFolder = RunToExit({"--port", "0", "--files", dir.file("plain-file")});
  EXPECT_EQ(notAFolder.status, 1);
  EXPECT_NE(notAFolder.err.find("cannot prepare the template files"), std::string::npos) << notAFolder.err;

  // SIGTERM must end the first instance with exit code 0, not by the signal, which would give -1.
  EXPECT_EQ(running.Stop(), 0);
}

}  // namespace
