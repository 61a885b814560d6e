// The skin archive as built into the executable: its entries, their storage and
// protection, and reading it through the resource manager.
#include <gtest/gtest.h>
#include <zip.h>

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "platform/winlib/resource_manager.h"
#include "platform/winlib/skin.h"

namespace {

using winlib::ResourceManager;

// The password that opens the skin archive's protected entries, shared by the tests below.
const char* kPassword = "739214";

// One expected archive entry: its name, its compression method, and whether it is encrypted.
struct Entry {
  const char* name;
  zip_uint16_t method;
  bool encrypted;
};

TEST(SkinArchive, EntriesAreStoredOrDeflatedAndProtectedAsPacked) {
  winlib::EmbeddedSkin skin = winlib::GetEmbeddedSkin();
  ASSERT_NE(skin.data, nullptr);
  ASSERT_GT(skin.size, 0u);
  zip_error_t error;
  zip_error_init(&error);
  // The source reads the embedded bytes in place; a freep of 0 keeps libzip from freeing memory it
  // does not own.
  zip_source_t* source = zip_source_buffer_create(skin.data, skin.size, 0, &error);
  ASSERT_NE(source, nullptr);
  // ZIP_CHECKCONS makes libzip check the archive's consistency while opening, so a damaged
  // directory fails here.
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(zip, nullptr) << zip_error_strerror(&error);

  // Entries are compared by index, so this list must follow the order they are stored in. The
  // directory entry is the only one that is not encrypted.
  const std::vector<Entry> expected = {
      {"default/", ZIP_CM_STORE, false},
      {"default/_A0_close.png", ZIP_CM_STORE, true},
      {"default/_A0_huanyuan.png", ZIP_CM_STORE, true},
      {"default/_A0_max.png", ZIP_CM_STORE, true},
      {"default/_A0_min.png", ZIP_CM_STORE, true},
      {"loadding.gif", ZIP_CM_DEFLATE, true},
      {"main.xml", ZIP_CM_DEFLATE, true},
      {"res.xml", ZIP_CM_STORE, true},
  };
  // An exact count: an extra or a missing entry in the archive fails the test.
  ASSERT_EQ(zip_get_num_entries(zip, 0), static_cast<zip_int64_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(zip, i, 0, &st), 0);
    EXPECT_STREQ(st.name, expected[i].name);
    EXPECT_EQ(st.comp_method, expected[i].method) << st.name;
    // Only whether some encryption is present is checked, not which method.
    EXPECT_EQ(st.encryption_method != ZIP_EM_NONE, expected[i].encrypted) << st.name;
  }
  zip_close(zip);
  zip_error_fini(&error);
}

// Releasing the resource manager singleton after each test means the next test starts with no
// archive set.
class SkinResources : public ::testing::Test {
 protected:
  void TearDown() override { ResourceManager::GetInstance()->Release(); }
  // True when the archive itself could be parsed; a wrong password still opens it, and only later
  // reads fail.
  bool Open(const std::string& password) {
    winlib::EmbeddedSkin skin = winlib::GetEmbeddedSkin();
    return ResourceManager::GetInstance()->SetResourceZip(skin.data, skin.size, password);
  }
};

TEST_F(SkinResources, ReadsEveryFileWithThePassword) {
  ResourceManager* rm = ResourceManager::GetInstance();
  ASSERT_TRUE(Open(kPassword));
  ASSERT_TRUE(rm->LoadResource(L"res.xml"));

  std::string bytes;
  for (const wchar_t* png : {L"default/_A0_close.png", L"default/_A0_huanyuan.png",
                             L"default/_A0_max.png", L"default/_A0_min.png"}) {
    ASSERT_TRUE(rm->GetFile(png, bytes)) << png;
    // The eight-byte PNG signature, given with its length, shows each image was decrypted
    // correctly.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << png;
  }
  ASSERT_TRUE(rm->GetFile(L"loadding.gif", bytes));
  EXPECT_EQ(bytes.substr(0, 6), "GIF89a");

  // Names as a layout may write them: another letter case, backslashes.
  EXPECT_TRUE(rm->GetFile(L"DEFAULT\\_a0_CLOSE.png", bytes));
  EXPECT_FALSE(rm->GetFile(L"default/missing.png", bytes));

  // The resource list names the images the layout refers to; other names stand for
  // themselves.
  EXPECT_EQ(rm->GetImagePath(L"btn_close"), L"default/_A0_close.png");
  EXPECT_EQ(rm->GetImagePath(L"btn_restore"), L"default/_A0_huanyuan.png");
  EXPECT_EQ(rm->GetImagePath(L"loading"), L"loadding.gif");
  EXPECT_EQ(rm->GetImagePath(L"default/x.png"), L"default/x.png");

  // The layout holds every control the main window looks up.
  ASSERT_TRUE(rm->GetFile(L"main.xml", bytes));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_buffer(bytes.data(), bytes.size()));
  // find_node walks the whole layout tree. A node without a `name` attribute yields an empty
  // value, so it never matches.
  for (const char* name : {"top", "webpanel", "appbar", "minbtn", "maxbtn", "restorebtn", "closebtn"})
    EXPECT_TRUE(doc.find_node([&](pugi::xml_node n) {
      return std::string(n.attribute("name").value()) == name;
    })) << name;
}

TEST_F(SkinResources, NothingReadsWithoutTheRightPassword) {
  ResourceManager* rm = ResourceManager::GetInstance();
  std::string bytes;
  // An empty password, one of zeros, kPassword with a digit added, and kPassword with its last
  // digit changed: each must open the archive but read nothing.
  for (const char* password : {"", "000000", "7392140", "739215"}) {
    ASSERT_TRUE(Open(password)) << "the archive itself opens: '" << password << "'";
    EXPECT_FALSE(rm->GetFile(L"main.xml", bytes)) << password;
    EXPECT_FALSE(rm->GetFile(L"default/_A0_close.png", bytes)) << password;
    EXPECT_FALSE(rm->LoadResource(L"res.xml")) << password;
  }
  // And the same archive reads again with the right one.
  ASSERT_TRUE(Open(kPassword));
  EXPECT_TRUE(rm->GetFile(L"main.xml", bytes));
}

TEST_F(SkinResources, BytesThatAreNoArchiveAreRefused) {
  ResourceManager* rm = ResourceManager::GetInstance();
  const std::string junk(4096, 'x');
  EXPECT_FALSE(rm->SetResourceZip(junk.data(), junk.size(), kPassword));
  EXPECT_FALSE(rm->SetResourceZip(nullptr, 0, kPassword));
  // A cut archive: the directory at its end is gone.
  winlib::EmbeddedSkin skin = winlib::GetEmbeddedSkin();
  // A zip keeps its central directory at the end, so half of the archive has no directory to read.
  EXPECT_FALSE(rm->SetResourceZip(skin.data, skin.size / 2, kPassword));
  std::string bytes;
  // After the refused archives, no archive is set and every read fails.
  EXPECT_FALSE(rm->GetFile(L"main.xml", bytes));
}

}  // namespace
