/*
 * Checks the os layer's file calls on a real temporary folder: listing and walking a directory,
 * creating, testing and deleting paths, a move that never replaces, and an atomic write with
 * read-back. Listings are gathered into maps keyed by name, so a name that comes twice or a
 * missing name shows up. Names with "@", spaces, CJK text, a leading dot and symbolic links cover
 * the cases the calls have to keep apart.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/os/os.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadTextFile;
using testsupport::TempDir;
using testsupport::WriteTextFile;

std::wstring W(const std::string& s) { return os::FromUtf8(s); }

// Counts the entries directly in one folder, hidden ones included; used to show that no temporary
// file was left behind.
size_t CountEntries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(OsFiles, ListsEveryEntryOnceWithSizeAndKind) {
  TempDir dir;
  WriteTextFile(dir.file("1@a.pptx"), std::string(1234, 'a'));
  WriteTextFile(dir.file("模版 文件.txt"), "xyz");
  WriteTextFile(dir.file(".hidden"), "h");
  fs::create_directory(dir.file("sub@folder"));
  WriteTextFile(dir.file("sub@folder/inner"), "not listed");
  fs::create_symlink(dir.file("1@a.pptx"), dir.file("link"));
  fs::create_symlink(dir.file("missing"), dir.file("dangling"));

  // The sentinel entry shows that ListDirectory appends to the vector instead of clearing it.
  std::vector<os::DirEntry> list{{L"kept", 1, false}};
  ASSERT_TRUE(os::ListDirectory(W(dir.path()), list));
  ASSERT_EQ(list.front().name, L"kept");  // appended, not replaced
  std::map<std::wstring, os::DirEntry> byName;
  for (size_t i = 1; i < list.size(); ++i) byName[list[i].name] = list[i];
  // The map drops duplicate names, so a smaller map means some entry was listed twice.
  ASSERT_EQ(byName.size(), list.size() - 1) << "an entry came twice";
  // Six entries: the two files, .hidden, the folder, and both links; the folder's inner file is
  // not listed, and neither are "." and "..".
  ASSERT_EQ(byName.size(), 6u);
  EXPECT_EQ(byName[L"1@a.pptx"].size, 1234u);
  EXPECT_FALSE(byName[L"1@a.pptx"].isFolder);
  EXPECT_EQ(byName[L"模版 文件.txt"].size, 3u);
  EXPECT_EQ(byName[L".hidden"].size, 1u);
  EXPECT_TRUE(byName[L"sub@folder"].isFolder);
  EXPECT_EQ(byName[L"sub@folder"].size, 0u);
  // The link reports its target's size, so it is followed.
  EXPECT_EQ(byName[L"link"].size, 1234u);  // links are followed
  // A link whose target is missing is still listed.
  EXPECT_TRUE(byName.count(L"dangling"));
  EXPECT_FALSE(byName.count(L".") || byName.count(L".."));
}

TEST(OsFiles, NameWalkSeesTheSameEntriesWithoutSizes) {
  TempDir dir;
  WriteTextFile(dir.file("1@a.pptx"), "abc");
  fs::create_directory(dir.file("2@folder"));
  std::map<std::wstring, os::DirEntry> byName;
  ASSERT_TRUE(os::ForEachDirName(W(dir.path()), [&](const os::DirEntry& e) {
    byName[e.name] = e;
    return true;
  }));
  ASSERT_EQ(byName.size(), 2u);
  // The name walk reports no size, even for a three-byte file.
  EXPECT_EQ(byName[L"1@a.pptx"].size, 0u);
  EXPECT_FALSE(byName[L"1@a.pptx"].isFolder);
  EXPECT_TRUE(byName[L"2@folder"].isFolder);  // ext4 and tmpfs both report the type
  EXPECT_FALSE(os::ForEachDirName(W(dir.file("missing")), [](const os::DirEntry&) { return true; }));
}

TEST(OsFiles, MissingFolderListsNothingAndSaysSo) {
  TempDir dir;
  std::vector<os::DirEntry> list{{L"kept", 1, false}};
  // A failed listing leaves the vector as it was.
  EXPECT_FALSE(os::ListDirectory(W(dir.file("missing")), list));
  EXPECT_EQ(list.size(), 1u);
  WriteTextFile(dir.file("file"), "x");
  // A path to a regular file is refused as not being a folder.
  EXPECT_FALSE(os::ForEachDirEntry(W(dir.file("file")), [](const os::DirEntry&) { return true; }));
}

TEST(OsFiles, ForEachStopsWhenAsked) {
  TempDir dir;
  for (int i = 0; i < 5; ++i) WriteTextFile(dir.file(std::to_string(i)), "x");
  int seen = 0;
  // The callback returns false on its second call (2 < 2), so the walk stops after two of five
  // entries and still reports success.
  ASSERT_TRUE(os::ForEachDirEntry(W(dir.path()), [&](const os::DirEntry&) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2);
}

TEST(OsFiles, CreateTestAndDelete) {
  TempDir dir;
  const std::wstring folder = W(dir.file("new"));
  EXPECT_TRUE(os::CreateDirectory(folder));
  EXPECT_FALSE(os::CreateDirectory(folder)) << "exists already";
  // Parent folders are not created.
  EXPECT_FALSE(os::CreateDirectory(W(dir.file("no/parent"))));
  EXPECT_TRUE(os::IsDirectory(folder));
  EXPECT_TRUE(os::PathExists(folder));

  WriteTextFile(dir.file("f@1"), "x");
  const std::wstring file = W(dir.file("f@1"));
  EXPECT_TRUE(os::PathExists(file));
  EXPECT_FALSE(os::IsDirectory(file));
  // DeleteFile removes files only; the folder is still there afterwards.
  EXPECT_FALSE(os::DeleteFile(folder)) << "folders are never deleted";
  EXPECT_TRUE(fs::is_directory(dir.file("new")));
  EXPECT_TRUE(os::DeleteFile(file));
  EXPECT_FALSE(os::PathExists(file));
  // Deleting a file that is already gone reports failure.
  EXPECT_FALSE(os::DeleteFile(file));
  EXPECT_FALSE(os::PathExists(L""));
}

TEST(OsFiles, MoveNeverReplaces) {
  TempDir dir;
  WriteTextFile(dir.file("12@a.pptx_temp"), "new");
  WriteTextFile(dir.file("other_temp"), "other");
  WriteTextFile(dir.file("existing"), "old");
  EXPECT_TRUE(os::MoveFileNoReplace(W(dir.file("12@a.pptx_temp")), W(dir.file("12@a.pptx"))));
  EXPECT_EQ(ReadTextFile(dir.file("12@a.pptx")), "new");
  EXPECT_FALSE(fs::exists(dir.file("12@a.pptx_temp")));

  // An existing target makes the move fail, and both files keep their content.
  EXPECT_FALSE(os::MoveFileNoReplace(W(dir.file("other_temp")), W(dir.file("existing"))));
  EXPECT_EQ(ReadTextFile(dir.file("existing")), "old");
  EXPECT_EQ(ReadTextFile(dir.file("other_temp")), "other");
  EXPECT_FALSE(os::MoveFileNoReplace(W(dir.file("missing")), W(dir.file("x"))));
}

TEST(OsFiles, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::wstring path = W(dir.file("launcher.desktop"));
  // The third argument sets the file mode; the stat below checks the permission bits.
  ASSERT_TRUE(os::WriteFileAtomically(path, "first", 0755));
  struct stat st {};
  ASSERT_EQ(stat(dir.file("launcher.desktop").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The 12 bytes include an embedded NUL, so the write and read-back must keep binary content
  // whole.
  ASSERT_TRUE(os::WriteFileAtomically(path, std::string("second\0bytes", 12)));
  std::string bytes;
  ASSERT_TRUE(os::ReadFile(path, bytes));
  EXPECT_EQ(bytes, std::string("second\0bytes", 12));
  // Exactly one entry remains, so no temporary file stayed behind after either write.
  EXPECT_EQ(CountEntries(dir.path()), 1u);

  // Through a link, the file it points at is replaced and the link stays.
  fs::create_symlink(dir.file("launcher.desktop"), dir.file("link"));
  // Writing through the link replaces the target's content and keeps the link itself.
  ASSERT_TRUE(os::WriteFileAtomically(W(dir.file("link")), "third"));
  EXPECT_TRUE(fs::is_symlink(dir.file("link")));
  EXPECT_EQ(ReadTextFile(dir.file("launcher.desktop")), "third");

  EXPECT_FALSE(os::WriteFileAtomically(W(dir.file("no/folder/file")), "x"));
  EXPECT_FALSE(os::ReadFile(W(dir.file("missing")), bytes));
  // Reading a folder fails instead of returning empty content.
  EXPECT_FALSE(os::ReadFile(W(dir.path()), bytes)) << "a folder is not a file";
}

}  // namespace
