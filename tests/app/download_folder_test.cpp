/*
 * Exercises the download side of the configuration manager. It lists files whose names split at
 * exactly one @ into an id and a file name, sums their sizes and cleans them away. It also opens
 * one of them by id or the folder itself through the shell, and chooses a new folder through a
 * folder chooser. The DownloadFolder fixture builds an application folder whose config.ini points
 * at a fresh dl folder and clears the shell recorder, so each test sees only its own files and
 * launches. Launches are observed through the recorder and folder choices are answered by a
 * scripted chooser.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <optional>

#include "app/app_folder.h"
#include "app/config_mgr.h"
#include "platform/os/os.h"
#include "support/scripted_chooser.h"
#include "support/shell_recorder.h"

namespace {

namespace fs = std::filesystem;
using apptest::AppFolder;
using testsupport::ReadTextFile;
using testsupport::ScriptedChooser;
using testsupport::ShellRecorder;
using testsupport::WriteTextFile;

std::wstring W(const std::string& s) { return os::FromUtf8(s); }

// GIO reads the XDG folders once: the recorder must be in place before any launch.
const ShellRecorder& kRecorder = ShellRecorder::Instance();

// An application folder whose config.ini names `downloads` (created) as the download folder.
class DownloadFolder : public testing::Test {
 protected:
  // SetDownloadDir writes config.ini, so the folder is configured before any test body reads it;
  // Clear drops launches recorded by earlier tests.
  void SetUp() override {
    downloads_ = app_.file("dl");
    fs::create_directory(downloads_);
    cfg_.SetDownloadDir(W(downloads_));
    ShellRecorder::Instance().Clear();
  }
  // Writes size bytes of 'x' under the name and returns the full path, which the size test then
  // grows with resize_file.
  std::string Put(const std::string& name, size_t size = 3) {
    WriteTextFile(downloads_ + "/" + name, std::string(size, 'x'));
    return downloads_ + "/" + name;
  }
  // The default *.* still lists names with no dot, such as @lead and trail@ below.
  std::vector<DownloadFileInfo> List(const std::wstring& pattern = L"*.*") {
    std::vector<DownloadFileInfo> list;
    cfg_.FindDownloadFiles(list, pattern);
    return list;
  }
  // Ids are sorted because the listing follows directory order.
  static std::vector<std::wstring> Ids(const std::vector<DownloadFileInfo>& list) {
    std::vector<std::wstring> ids;
    for (const auto& f : list) ids.push_back(f.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  AppFolder app_;
  // app_ is declared first and so is built first: the singleton already sees its folder when the
  // fixture binds to it.
  CConfigMgr& cfg_ = CConfigMgr::Instance();
  std::string downloads_;
};

TEST_F(DownloadFolder, OnlyNamesWithExactlyOneAtAreDownloads) {
  Put("1@a.pptx", 100);
  Put("2@b.pptx", 20);
  Put("readme.txt", 1000);
  Put("x@1@c.pptx", 5000);

  const std::vector<DownloadFileInfo> list = List();
  ASSERT_EQ(list.size(), 2u);
  for (const DownloadFileInfo& f : list) {
    const std::wstring name = f.id + L"@" + f.fileName;
    EXPECT_TRUE(name == L"1@a.pptx" || name == L"2@b.pptx") << os::ToUtf8(name);
    EXPECT_EQ(f.path, W(downloads_) + L"/" + name);
  }
  EXPECT_EQ(cfg_.GetCacheSize(), 120);

  cfg_.CleanCache();
  EXPECT_FALSE(fs::exists(downloads_ + "/1@a.pptx"));
  EXPECT_FALSE(fs::exists(downloads_ + "/2@b.pptx"));
  EXPECT_TRUE(fs::exists(downloads_ + "/readme.txt"));
  EXPECT_TRUE(fs::exists(downloads_ + "/x@1@c.pptx"));
  EXPECT_EQ(cfg_.GetCacheSize(), 0);
}

TEST_F(DownloadFolder, NameSplittingEdges) {
  // A leading @ gives an empty id and a trailing @ an empty file name. A name that starts with a
  // dot, a _temp leftover and a folder are not listed, and neither is a file inside that folder.
  Put("@lead", 1);
  Put("trail@", 2);
  Put(".hidden@x", 4);
  Put("12@a.pptx_temp", 8);     // what an interrupted download of old left: not a template
  Put("7@模版 文件.pptx", 16);
  fs::create_directory(downloads_ + "/9@folder");
  Put("9@folder/inside@x", 32);

  const std::vector<DownloadFileInfo> list = List();
  EXPECT_EQ(Ids(list), (std::vector<std::wstring>{L"", L"7", L"trail"}));
  for (const DownloadFileInfo& f : list) {
    if (f.id.empty()) {
      EXPECT_EQ(f.fileName, L"lead");
    } else if (f.id == L"trail") {
      EXPECT_EQ(f.fileName, L"");
    } else if (f.id == L"7") {
      EXPECT_EQ(f.fileName, L"模版 文件.pptx");
    }
  }
  // 19 = @lead 1 + trail@ 2 + the 7 file 16. The hidden file (4), the leftover (8) and the file
  // inside the folder (32) are not counted.
  EXPECT_EQ(cfg_.GetCacheSize(), 1 + 2 + 16);

  cfg_.CleanCache();
  EXPECT_FALSE(fs::exists(downloads_ + "/12@a.pptx_temp")) << "leftovers are cleaned";
  EXPECT_TRUE(fs::is_directory(downloads_ + "/9@folder")) << "folders are never deleted";
  EXPECT_TRUE(fs::exists(downloads_ + "/9@folder/inside@x"));
  EXPECT_TRUE(fs::exists(downloads_ + "/.hidden@x"));
  EXPECT_TRUE(List().empty());
}

TEST_F(DownloadFolder, PatternNarrowsTheListing) {
  Put("1@a.pptx");
  // Patterns match case-insensitively, so *.pptx finds b.PPTX, and ?@* takes any one-character id.
  Put("2@b.PPTX");
  Put("3@c.docx");
  EXPECT_EQ(Ids(List(L"*.pptx")), (std::vector<std::wstring>{L"1", L"2"}));
  EXPECT_EQ(Ids(List(L"?@*")), (std::vector<std::wstring>{L"1", L"2", L"3"}));
  EXPECT_EQ(Ids(List(L"3@c.docx")), std::vector<std::wstring>{L"3"});
  EXPECT_TRUE(List(L"*.xlsx").empty());
}

TEST_F(DownloadFolder, EmptyOrMissingFolderListsNothingAndMeasuresZero) {
  // The list starts with one entry, so appending can be told from replacing; the fixture's folder
  // is still empty.
  std::vector<DownloadFileInfo> list{{L"kept", L"f", L"p"}};
  cfg_.FindDownloadFiles(list, L"*.*");
  EXPECT_EQ(list.size(), 1u) << "entries are appended, the list is not cleared";
  EXPECT_EQ(cfg_.GetCacheSize(), 0);

  // A configured folder that does not exist: listing, sizing, cleaning and opening all do nothing.
  cfg_.SetDownloadDir(W(app_.file("no such folder")));
  cfg_.FindDownloadFiles(list, L"*.*");
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(cfg_.GetCacheSize(), 0);
  cfg_.CleanCache();
  EXPECT_FALSE(cfg_.OpenDownloadFile(L"1"));
  EXPECT_FALSE(fs::exists(app_.file("no such folder"))) << "a configured folder is not created";
}

TEST_F(DownloadFolder, SizeCountsBeyondFourGigabytes) {
  // Sparse files: the sizes are real, the disk stays empty.
  fs::resize_file(Put("1@big", 0), 0x7FFFFFFFull);
  fs::resize_file(Put("2@small", 0), 2);
  EXPECT_EQ(cfg_.GetCacheSize(), 0x80000001ll);
  fs::resize_file(Put("3@huge", 0), (1ull << 32) + 5);
  EXPECT_EQ(cfg_.GetCacheSize(), 0x80000001ll + (1ll << 32) + 5);
}

// What others put in the folder: a link under a template's name (leading out of the
// folder, or to a folder), a folder and a pipe that look like templates.
TEST_F(DownloadFolder, OnlyRegularFilesAreTemplates) {
  // A 5000-byte file outside the download folder, the target of a link that carries a template's
  // name.
  const std::string outside = app_.file("outside.txt");
  WriteTextFile(outside, std::string(5000, 'o'));
  Put("1@real.pptx", 10);
  fs::create_symlink(outside, downloads_ + "/2@link.pptx");
  fs::create_symlink(app_.dir(), downloads_ + "/3@dirlink");
  fs::create_directory(downloads_ + "/sub@dir");
  WriteTextFile(downloads_ + "/sub@dir/inner", std::string(700, 'i'));
  // A named pipe under a template's name is neither listed, sized, opened nor deleted.
  ASSERT_EQ(mkfifo((downloads_ + "/4@pipe").c_str(), 0600), 0);

  // Only the regular file counts: 10 bytes, not 10 + 5000 through the link, nor 700 from inside
  // sub@dir.
  EXPECT_EQ(Ids(List()), std::vector<std::wstring>{L"1"});
  EXPECT_EQ(cfg_.GetCacheSize(), 10);
  for (const wchar_t* id : {L"2", L"3", L"sub", L"4"}) EXPECT_FALSE(cfg_.OpenDownloadFile(id));
  EXPECT_TRUE(ShellRecorder::Instance().SettledRecords().empty()) << "nothing outside was opened";

  // Cleaning deletes only the regular file; the links stay, and the linked file's content is
  // unchanged.
  cfg_.CleanCache();
  EXPECT_FALSE(fs::exists(downloads_ + "/1@real.pptx"));
  EXPECT_EQ(ReadTextFile(outside), std::string(5000, 'o'));
  EXPECT_TRUE(fs::is_symlink(downloads_ + "/2@link.pptx"));
  EXPECT_TRUE(fs::is_symlink(downloads_ + "/3@dirlink"));
  EXPECT_TRUE(fs::exists(downloads_ + "/sub@dir/inner"));
  EXPECT_TRUE(fs::is_fifo(downloads_ + "/4@pipe"));
}

TEST_F(DownloadFolder, PartialDownloadsAreNoTemplatesAndGoWhenNobodyWritesThem) {
  const std::wstring dir = W(downloads_);
  const std::string left = os::ToUtf8(PartialDownloadPath(dir, L"5@a.pptx"));
  const std::string leftValidator = os::ToUtf8(ValidatorPath(dir, L"5@a.pptx"));
  WriteTextFile(left, std::string(100, 'p'));
  WriteTextFile(leftValidator, "\"v1\"");
  // A download that is running right now, as the download task holds it.
  os::File running = os::CreateNewFile(PartialDownloadPath(dir, L"6@b.pptx"));
  ASSERT_TRUE(running.IsOpen());
  ASSERT_TRUE(running.Write("xyz", 3));
  WriteTextFile(os::ToUtf8(ValidatorPath(dir, L"6@b.pptx")), "\"v2\"");
  // A hidden file of the user's own, with an @ in its name, that cleaning must not take for a
  // leftover.
  const std::string mine = Put(".notes@x.quenda", 4);  // the user's own hidden file

  EXPECT_TRUE(List().empty());
  EXPECT_EQ(cfg_.GetCacheSize(), 0);
  // An id that starts with a dot opens nothing either.
  EXPECT_FALSE(cfg_.OpenDownloadFile(L".5"));

  // Cleaning removes the abandoned partial and its validator, but keeps the one still open and the
  // user's hidden file.
  cfg_.CleanCache();
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(leftValidator));
  EXPECT_TRUE(fs::exists(os::ToUtf8(PartialDownloadPath(dir, L"6@b.pptx"))));
  EXPECT_TRUE(fs::exists(os::ToUtf8(ValidatorPath(dir, L"6@b.pptx"))));
  EXPECT_TRUE(fs::exists(mine));
}

TEST_F(DownloadFolder, DefaultFolderPathsCarryADoubledSeparator) {
  // A config.ini with an empty [Config] section drops the DownloadDir that the fixture wrote, so
  // the default folder applies again.
  WriteTextFile(app_.file("config.ini"), "[Config]\n");
  Put("unused");  // in the configured folder, which is no longer configured
  const std::string def = app_.dir() + "/Downloads/";
  EXPECT_EQ(cfg_.GetDownloadDir(), W(def));
  WriteTextFile(def + "5@x.pptx", "abc");
  const std::vector<DownloadFileInfo> list = List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, W(def + "/5@x.pptx"));
  EXPECT_EQ(cfg_.GetCacheSize(), 3);
}

TEST_F(DownloadFolder, OpensTheFirstEntryWhoseIdMatchesExactly) {
  const std::string a1 = Put("a1@lower.pptx");
  Put("1@a.pptx");
  Put("1@b.pptx");
  Put("x@1@c.pptx");

  EXPECT_FALSE(cfg_.OpenDownloadFile(L"A1")) << "ids compare case-sensitively";
  EXPECT_FALSE(cfg_.OpenDownloadFile(L"x"));
  EXPECT_FALSE(cfg_.OpenDownloadFile(L""));
  EXPECT_TRUE(ShellRecorder::Instance().SettledRecords().empty());

  ASSERT_TRUE(cfg_.OpenDownloadFile(L"a1"));
  ASSERT_TRUE(cfg_.OpenDownloadFile(L"1"));
  // The recorder waits for two launches; their order is not relied on, so both path lists are
  // sorted before comparing.
  const std::vector<std::string> launched = ShellRecorder::Instance().WaitFor(2);
  ASSERT_EQ(launched.size(), 2u);
  std::vector<std::string> paths = {ShellRecorder::UriToPath(launched[0]),
                                    ShellRecorder::UriToPath(launched[1])};
  std::sort(paths.begin(), paths.end());
  // The first entry with id 1 in directory order is the one opened.
  std::string firstOne;
  for (const DownloadFileInfo& f : List())
    if (f.id == L"1" && firstOne.empty()) firstOne = os::ToUtf8(f.path);
  std::vector<std::string> expected = {a1, firstOne};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
}

TEST_F(DownloadFolder, OpensTheFolderItself) {
  cfg_.OpenDownloadDir();
  const std::vector<std::string> launched = ShellRecorder::Instance().WaitFor(1);
  ASSERT_EQ(launched.size(), 1u);
  // equivalent compares the launched URI's path with dl as files, not as spellings.
  EXPECT_TRUE(fs::equivalent(ShellRecorder::UriToPath(launched[0]), downloads_));
}

TEST_F(DownloadFolder, ChooserStoresAConfirmedFolderAndCancelChangesNothing) {
  int window = 0;
  // Any non-null pointer serves as the registered main window, to check that the chooser is given
  // it as its owner.
  cfg_.m_hMainWnd = &window;
  const std::string picked = app_.file("picked 模版");
  auto confirm = std::make_shared<ScriptedChooser>(W(picked));
  os::SetFolderChooser(confirm);
  // A confirmed choice opens on the current folder and is stored as the new download folder.
  cfg_.BrowseDownloadDir();
  EXPECT_EQ(confirm->calls(), 1);
  EXPECT_EQ(confirm->owner(), &window);
  EXPECT_EQ(confirm->title(), L"请选择下载目录");
  EXPECT_EQ(confirm->initial(), W(downloads_)) << "opens on the current folder";
  EXPECT_EQ(cfg_.GetDownloadDir(), W(picked));

  const std::string before = ReadTextFile(app_.file("config.ini"));
  // A cancelled chooser, and then no chooser at all: config.ini stays byte for byte as it was, and
  // the answer callback still runs once.
  auto cancel = std::make_shared<ScriptedChooser>(std::nullopt);
  os::SetFolderChooser(cancel);
  cfg_.BrowseDownloadDir();
  EXPECT_EQ(cancel->calls(), 1);
  EXPECT_EQ(cancel->initial(), W(picked));
  EXPECT_EQ(ReadTextFile(app_.file("config.ini")), before);

  os::SetFolderChooser(nullptr);  // no chooser at all: nothing happens either, but the answer comes
  int answers = 0;
  cfg_.BrowseDownloadDir([&] { ++answers; });
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(ReadTextFile(app_.file("config.ini")), before);

  // The user takes a while: nothing is stored until the answer, which finds it stored.
  const std::string later = app_.file("later");
  // The held chooser stays open until Answer(). The folder is written only then, and the callback
  // runs after it is stored, so it reads the new folder.
  auto held = std::make_shared<ScriptedChooser>(W(later), true);
  os::SetFolderChooser(held);
  std::wstring seenByAnswer;
  cfg_.BrowseDownloadDir([&] { seenByAnswer = cfg_.GetDownloadDir(); });
  EXPECT_TRUE(held->open());
  EXPECT_EQ(ReadTextFile(app_.file("config.ini")), before);
  ASSERT_TRUE(held->Answer());
  EXPECT_EQ(seenByAnswer, W(later));
  EXPECT_EQ(cfg_.GetDownloadDir(), W(later));
  // Cleared, so later tests start with no chooser and no owner window.
  os::SetFolderChooser(nullptr);
  cfg_.m_hMainWnd = nullptr;
}

TEST_F(DownloadFolder, ChosenFolderMustFitWhatTheSettingReadsBack) {
  // 259 characters are read back whole; a longer path would come back cut short and
  // name another folder, so it is not stored.
  const std::string base = app_.file("");
  for (size_t length : {size_t{259}, size_t{260}, size_t{400}}) {
    const std::wstring chosen = W(base + std::string(length - base.size(), 'p'));
    ASSERT_EQ(chosen.size(), length);
    // Reset before each length, so a rejected choice can be told from one accepted on an earlier
    // pass.
    cfg_.SetDownloadDir(W(downloads_));
    os::SetFolderChooser(std::make_shared<ScriptedChooser>(chosen));
    cfg_.BrowseDownloadDir();
    EXPECT_EQ(cfg_.GetDownloadDir(), length <= 259 ? chosen : W(downloads_)) << length;
  }
  os::SetFolderChooser(nullptr);
}

}  // namespace
