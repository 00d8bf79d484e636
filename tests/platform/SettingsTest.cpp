// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "platform/SettingsUnit.h"

namespace fennolux {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class SettingsFolder : public ::testing::Test {
 protected:
  // The folder is named after the test, so tests never share files. It is cleared first in case an
  // earlier run left it behind.
  void SetUp() override {
    Folder = fs::path(::testing::TempDir()) /
             ("settings-test-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    Path = Folder / "settings.ini";
  }
  void TearDown() override { fs::remove_all(Folder); }

  // Binary mode keeps "\r\n" and every other byte exactly as the test wrote it, and Get reads them
  // back unchanged.
  void Put(const std::string& text) const { std::ofstream(Path, std::ios::binary) << text; }
  std::string Get() const {
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Used to prove that no temporary file stays next to settings.ini after a failed write.
  size_t FilesInFolder() const { return std::distance(fs::directory_iterator(Folder), fs::directory_iterator()); }

  fs::path Folder;
  fs::path Path;
};

// A control that is not a check box (a button, say).
class TButton final : public IOptionControl {
 public:
  std::u16string Name() const override { return u"btnRecover"; }
  bool IsCheckBox() const override { return false; }
  bool Checked() const override { return true; }
  // Counts calls, so a test can show the settings never set a control that is not a check box.
  void SetChecked(bool) override { ++SetCalls; }
  int SetCalls = 0;
};

TEST(SettingsLocation, PortableFolderWhenWritableOtherwiseTheUsersConfigFolder) {
  struct TCase {
    const char* What;
    fs::path ProgramFolder;
    bool Writable;
    std::map<std::string, std::string> Variables;
    fs::path Expected;
  };
  // The cases trace the order of choice. A writable program folder wins. Next comes an absolute,
  // non-empty XDG_CONFIG_HOME plus fennolux, then HOME/.config/fennolux, then the home from the
  // password database. A writable /usr/local/bin is still not portable while /usrdata is, so
  // system folders are matched by path component, not by text prefix.
  const TCase cases[] = {
      {"an unpacked copy the user may write to", "/home/ann/apps/fennolux", true, {{"HOME", "/home/ann"}},
       "/home/ann/apps/fennolux/settings.ini"},
      {"a read-only copy, XDG_CONFIG_HOME set", "/opt/fennolux", false,
       {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/srv/cfg"}}, "/srv/cfg/fennolux/settings.ini"},
      {"a read-only copy, no XDG_CONFIG_HOME", "/opt/fennolux", false, {{"HOME", "/home/ann"}},
       "/home/ann/.config/fennolux/settings.ini"},
      {"a relative XDG_CONFIG_HOME is ignored", "/opt/fennolux", false, {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "cfg"}},
       "/home/ann/.config/fennolux/settings.ini"},
      {"an empty XDG_CONFIG_HOME is ignored", "/opt/fennolux", false, {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", ""}},
       "/home/ann/.config/fennolux/settings.ini"},
      {"no HOME: the password database", "/opt/fennolux", false, {}, "/home/from-passwd/.config/fennolux/settings.ini"},
      {"an installed copy run as root is not portable", "/usr/local/bin", true, {{"HOME", "/root"}},
       "/root/.config/fennolux/settings.ini"},
      {"a folder merely named like a system one is", "/usrdata/fennolux", true, {{"HOME", "/root"}},
       "/usrdata/fennolux/settings.ini"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TSettingsEnvironment environment;
    environment.ProgramFolder = c.ProgramFolder;
    // The stub also checks that writability is asked only about the program folder.
    environment.FolderWritable = [&](const fs::path& folder) {
      EXPECT_EQ(folder, c.ProgramFolder);
      return c.Writable;
    };
    environment.GetVariable = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.Variables.find(name);
      if (found == c.Variables.end()) return std::nullopt;
      return found->second;
    };
    environment.PasswordHome = [] { return fs::path("/home/from-passwd"); };
    EXPECT_EQ(SettingsFilePath(environment), c.Expected);
  }
}

// No FolderWritable stub is set, so the real check runs. GetVariable answers "/cfg" for every
// name, which makes /cfg/fennolux the fallback.
TEST(SettingsLocation, RealWritabilityTestTellsAWritableFolderFromAReadOnlyMount) {
  TSettingsEnvironment environment;
  environment.GetVariable = [](const char*) -> std::optional<std::string> { return "/cfg"; };
  environment.ProgramFolder = ::testing::TempDir();
  EXPECT_EQ(SettingsFilePath(environment), fs::path(::testing::TempDir()) / "settings.ini");
  // /proc refuses new files even to root.
  environment.ProgramFolder = "/proc/self";
  EXPECT_EQ(SettingsFilePath(environment), fs::path("/cfg/fennolux/settings.ini"));
}

TEST_F(SettingsFolder, CheckBoxesReadByTheIntegerRuleUnderTheirNames) {
  // An upper-case section name, CRLF line ends and spaces around "=" must all still be read.
  Put("[MAIN]\r\nchkcam = 1\r\nchkApp=yes\r\nchkTwo=2\r\n");
  TSettings settings(Path);
  EXPECT_FALSE(settings.LoadResult().Error);
  TCheckBoxValue cam(u"chkCam");
  TCheckBoxValue app(u"chkApp", true);
  TCheckBoxValue two(u"chkTwo");
  TCheckBoxValue absent(u"chkShutdown", true);
  TButton button;
  for (IOptionControl* control : {static_cast<IOptionControl*>(&cam), static_cast<IOptionControl*>(&app),
                                  static_cast<IOptionControl*>(&two), static_cast<IOptionControl*>(&absent),
                                  static_cast<IOptionControl*>(&button)}) {
    settings.LoadOption(*control);
  }
  // chkcam matches chkCam regardless of case, and "yes" is no integer, so it reads as unchecked
  // even against a default of true. 2 is nonzero and reads as checked. The missing key leaves
  // chkShutdown unchecked despite its default of true.
  EXPECT_TRUE(cam.Checked());
  EXPECT_FALSE(app.Checked());
  EXPECT_TRUE(two.Checked());
  EXPECT_FALSE(absent.Checked());
  EXPECT_EQ(button.SetCalls, 0);
}

TEST_F(SettingsFolder, EachClickIsWrittenThroughAndTheLastOneCountsAtTheNextStart) {
  // Each save rewrites the file: spaces around "=" go, a blank line follows every section, and the
  // unknown section [mine] is kept.
  Put("[main]\nLanguage=GERMAN\nchkcam = 1\n\n[mine]\nkeep = this\n");
  {
    TSettings settings(Path);
    TCheckBoxValue cam(u"chkCam");
    settings.LoadOption(cam);
    // The stored 1 flips to 0, then 1, then 0, each saved at once. The button's save succeeds and
    // writes nothing, so the last check box value is what the next start reads.
    cam.SetChecked(!cam.Checked());
    ASSERT_TRUE(settings.SaveOption(cam));
    // On disk at once, not only when the settings end; the name takes the program's spelling.
    EXPECT_EQ(Get(), "[main]\nLanguage=GERMAN\nchkCam=0\n\n[mine]\nkeep=this\n\n");
    cam.SetChecked(!cam.Checked());
    ASSERT_TRUE(settings.SaveOption(cam));
    cam.SetChecked(!cam.Checked());
    ASSERT_TRUE(settings.SaveOption(cam));
    TButton button;
    ASSERT_TRUE(settings.SaveOption(button));
  }
  TSettings next(Path);
  // A default of true shows that the saved 0 is read rather than the default kept.
  TCheckBoxValue cam(u"chkCam", true);
  next.LoadOption(cam);
  EXPECT_FALSE(cam.Checked());
  EXPECT_EQ(Get(), "[main]\nLanguage=GERMAN\nchkCam=0\n\n[mine]\nkeep=this\n\n");
}

TEST_F(SettingsFolder, ReadOnceAndWrittenWholeAgainAtTheEnd) {
  Put("[main]\nLanguage=GERMAN\n");
  {
    TSettings settings(Path);
    // Edits by hand while the program runs are not seen, and lost at the next write.
    Put("[main]\nLanguage=ITALIAN\n");
    EXPECT_EQ(settings.ReadString(u"main", u"Language"), u"GERMAN");
    // The write stays in memory until the settings end. Then the whole file is written again from
    // memory, hand edit and removal notwithstanding.
    settings.WriteString(u"main", u"Language", u"SPANISH");
    // A file deleted meanwhile comes back whole.
    fs::remove(Path);
  }
  EXPECT_EQ(Get(), "[main]\nLanguage=SPANISH\n\n");
}

TEST_F(SettingsFolder, FirstWriteCreatesTheConfigFolder) {
  const fs::path nested = Folder / "config" / "fennolux" / "settings.ini";
  {
    // Building the settings on a path whose folders are missing reads nothing, reports no error
    // and creates no folder. Only Save creates the folders.
    TSettings settings(nested);
    EXPECT_FALSE(settings.LoadResult().Error);
    EXPECT_FALSE(fs::exists(nested.parent_path()));
    settings.WriteString(u"main", u"Language", u"ENGLISH");
    ASSERT_TRUE(settings.Save());
  }
  TSettings again(nested);
  EXPECT_EQ(again.ReadString(u"main", u"Language"), u"ENGLISH");
}

TEST_F(SettingsFolder, AWriteThatFailsMidwayLeavesTheOldFileAndTheValuesInMemory) {
  const std::string old = "[main]\nLanguage=GERMAN\nchkCam=0\n\n[mine]\nkeep=this\n\n";
  struct TCase {
    const char* What;
    TReplaceFileCalls Calls;
    int Error;
  };
  // A disk that fills after the first few bytes, a flush that fails, a crash before the rename.
  const TCase cases[] = {
      {"full disk",
       {.Write = [](int fd, const void* data, size_t count) -> ssize_t {
          // thread_local keeps the count across calls of this capture-free lambda. The first write
          // stores at most 5 bytes and the second fails with ENOSPC, so the file is cut midway.
          static thread_local int calls = 0;
          if (++calls % 2 == 0) {
            errno = ENOSPC;
            return -1;
          }
          return ::write(fd, data, std::min<size_t>(count, 5));
        }},
       ENOSPC},
      {"failed flush", {.Fsync = [](int) { errno = EIO; return -1; }}, EIO},
      {"no rename", {.Rename = [](const char*, const char*) { errno = EROFS; return -1; }}, EROFS},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The file is reset before each case, so every case starts from the same old bytes.
    Put(old);
    TSettings settings(Path, c.Calls);
    TCheckBoxValue cam(u"chkCam", true);
    // cam's default of true is saved over the stored 0. The failure must leave the old file byte
    // for byte, only settings.ini in the folder, and the new value in memory, as reloaded shows.
    const TSettingsResult result = settings.SaveOption(cam);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.Error.value(), c.Error);
    // Step must name a path inside the folder, so the report says where the write failed.
    EXPECT_NE(result.Step.find(Folder.string()), std::string::npos) << result.Step;
    EXPECT_EQ(Get(), old);
    EXPECT_EQ(FilesInFolder(), 1u) << "the temporary file is left behind";
    TCheckBoxValue reloaded(u"chkCam");
    settings.LoadOption(reloaded);
    EXPECT_TRUE(reloaded.Checked());
  }
}

TEST_F(SettingsFolder, AFolderThatCannotBeWrittenReportsInsteadOfThrowing) {
  // A file where the folder should be: refused even to root, unlike a chmod.
  Put("not a folder");
  // Path is a regular file, so creating Path/fennolux fails whatever rights the process has.
  const fs::path blocked = Path / "fennolux" / "settings.ini";
  TSettings settings(blocked);
  EXPECT_FALSE(settings.LoadResult().Error) << "a missing file is no read failure";
  TCheckBoxValue cam(u"chkCam", true);
  const TSettingsResult result = settings.SaveOption(cam);
  ASSERT_FALSE(result);
  // The failure text must be non-empty and name the settings path.
  EXPECT_FALSE(SettingsFailureText(result, blocked).empty());
  EXPECT_NE(SettingsFailureText(result, blocked).find(blocked.string()), std::string::npos);
  // The program goes on with the value in memory.
  TCheckBoxValue reloaded(u"chkCam");
  settings.LoadOption(reloaded);
  EXPECT_TRUE(reloaded.Checked());

  // A file that exists but cannot be read starts empty and says why.
  TSettings unreadable(Folder);
  EXPECT_EQ(unreadable.LoadResult().Error.value(), EISDIR);
  EXPECT_FALSE(unreadable.Save());
}

TEST_F(SettingsFolder, AFifoInPlaceOfTheFileIsRefusedAtOnceAndTheDefaultsServe) {
  // Opening a FIFO for reading waits for a writer: the window would freeze at start.
  ASSERT_EQ(::mkfifo(Path.c_str(), 0600), 0);
  // Loading runs on another thread, so a blocking open shows up as a timeout instead of hanging
  // the whole test.
  auto loading = std::async(std::launch::async, [&] {
    TSettings settings(Path);
    TCheckBoxValue cam(u"chkCam", true);
    settings.LoadOption(cam);
    return std::make_pair(settings.LoadResult().Error, cam.Checked());
  });
  if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Free the stuck open: a writer arriving lets it go on.
    const int writer = ::open(Path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    loading.wait();
    FAIL() << "reading the settings waited on a FIFO";
  }
  const auto [error, checked] = loading.get();
  EXPECT_TRUE(error) << "a FIFO is no settings file and must be reported as unreadable";
  EXPECT_FALSE(checked) << "the default stands";
  // SettingsFailureText gets the error with an empty step and must still name the path.
  EXPECT_NE(SettingsFailureText({error, ""}, Path).find(Path.string()), std::string::npos);
}

}  // namespace
}  // namespace fennolux
