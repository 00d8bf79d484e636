// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/MinisignSigner.h"
#include "tests/updater/TestServer.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/UpdaterThreadUnit.h"

namespace fennolux {
namespace {

using test::TServedFile;

// This is the version the updater reports as its own; each server version is compared against it.
constexpr const char* RunningVersion = "1.4.0.0";
constexpr const char* ListPath = "/files/fennolux/update.ini";
constexpr const char* VersionPath = "/files/fennolux/version.txt";
constexpr const char* NewVersion = "2.0.0.0";
/// The most a version text, an update list or a signature may hold.
constexpr size_t SmallFileLimit = 64 * 1024;

/// The trusted comment the publisher signs each file of a release with, as the README says.
std::string ReleaseComment(const std::string& version, const std::string& remotePath) {
  return "version:" + version + " file:" + remotePath;
}

/// A file of the update list as the vendor publishes it.
struct TListedFile {
  std::string LocalName;
  std::string Content;
  // An empty Run leaves out the run line for that file.
  std::string Run;  ///< the "run" value; empty: no such key
};

// Each test gets a new temp folder, its own server on a fresh port, a new signing key and an empty
// observer.
class UpdaterThread : public ::testing::Test {
 protected:
  /// An updater for the temp program folder, against the test server, trusting Signer.
  std::unique_ptr<TUpdaterThread> MakeUpdater() {
    auto updater = std::make_unique<TUpdaterThread>(Observer);
    updater->CurrentVersion = RunningVersion;
    updater->ProgramFolder = Folder.Path;
    updater->Host = Server.Host();
    // Only signatures made with Signer's key are accepted; any other key's signatures fail.
    updater->TrustedKey = ParseMinisignKey(Signer.PublicKeyText());
    // The script's path is recorded and true is returned, so tests can read updater.sh without
    // anything running it.
    updater->StartScript = [this](const std::filesystem::path& script) {
      StartedScripts.push_back(script);
      return true;
    };
    return updater;
  }

  // Execute runs on the calling thread, so Outcome and Progress are final when it returns.
  TUpdateOutcome Run() {
    auto updater = MakeUpdater();
    updater->Execute();
    FinalProgress = updater->Progress;
    return updater->Outcome;
  }

  /// Puts `version` on the server as the version text, signed by Signer.
  void PutVersion(const std::string& version) {
    Server.Put(VersionPath, version);
    // A signature is served at its file's path with ".minisig" added.
    Server.Put(std::string(VersionPath) + ".minisig", Signer.Sign(version, ReleaseComment(version, VersionPath)));
  }

  /// Publishes `version` with `files`, each signed by Signer for that release, under /v2/.
  void PublishUpdate(const std::vector<TListedFile>& files, const std::string& version = NewVersion) {
    PutVersion(version);
    // The list is a [main] section with files=N, then one section per file, named by
    // UpdateFileSection. For two files the sections are [file01] and [file02], and the remote
    // paths are /v2/1 and /v2/2.
    std::string list = "[main]\nfiles=" + std::to_string(files.size()) + "\n";
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string remote = "/v2/" + std::to_string(i + 1);
      list += "[" + UpdateFileSection(static_cast<int>(i + 1)) + "]\nlocalname=" + files[i].LocalName +
              "\nremotefile=" + Server.Url(remote) + "\n";
      if (!files[i].Run.empty()) list += "run=" + files[i].Run + "\n";
      // Every file and its signature are on the server before the list that names them.
      Server.Put(remote, files[i].Content);
      Server.Put(remote + ".minisig", Signer.Sign(files[i].Content, ReleaseComment(version, remote)));
    }
    PutList(list, version);
  }

  /// Puts `list` on the server as the update list, signed by Signer for `version`.
  void PutList(const std::string& list, const std::string& version = NewVersion) {
    Server.Put(ListPath, list);
    Server.Put(std::string(ListPath) + ".minisig", Signer.Sign(list, ReleaseComment(version, ListPath)));
  }

  /// The installation was abandoned: the ticker stopped with `status` shown, no script was
  /// written or started, the program keeps running, and no download is left behind: the
  /// folder holds `namesLeft` only.
  void ExpectAbandoned(const char* status, const std::vector<std::string>& namesLeft) {
    // The expected status must be the last "status:" event, wherever it falls among the other
    // events.
    EXPECT_EQ(Observer.LastStatus(), status);
    EXPECT_FALSE(Observer.TimerOn);
    EXPECT_FALSE(Observer.Saw("terminate"));
    EXPECT_TRUE(StartedScripts.empty());
    EXPECT_EQ(test::FolderNames(Folder.Path), namesLeft);
  }

  test::TTempFolder Folder;
  test::TTestServer Server;
  test::TMinisignSigner Signer;
  test::TRecordingObserver Observer;
  std::vector<std::filesystem::path> StartedScripts;
  long double FinalProgress = 0;
};

TEST_F(UpdaterThread, TheSameVersionIsUpToDateAndLeavesNoVersionFile) {
  Server.Put(VersionPath, RunningVersion);
  // With the same version the updater stops after the version text. No signature is put, and none
  // is needed for this outcome.
  EXPECT_EQ(Run(), TUpdateOutcome::UpToDate);
  EXPECT_EQ(Observer.Events, (std::vector<std::string>{"bar: Updating", "timer on", "status: Checking for updates...",
                                                       "timer off", "bar: Update completed", "status: Already up to date"}));
  EXPECT_TRUE(test::FolderNames(Folder.Path).empty());
  EXPECT_FALSE(Server.Requested(ListPath));
  // The bar stands full after the first download.
  EXPECT_GE(Observer.Progress, 100);
  // The request asks every cache for a fresh copy and names the program as designed.
  const auto requests = Server.Requests();
  // A single request shows that neither the signature nor the list was fetched.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].UserAgent, TUpdaterThread::UserAgent);
  EXPECT_EQ(requests[0].CacheControl, "no-cache");
  EXPECT_EQ(requests[0].Pragma, "no-cache");
}

// A release the publisher once signed stays validly signed for ever: only the version
// number tells an old one from a new one.
TEST_F(UpdaterThread, ASignedReleaseThatIsNotNewerThanTheRunningOneIsNotInstalled) {
  // Not newer: a lower version, fewer or extra zero components, a trailing newline, a leading zero
  // and text that is no version. Newer: a higher component, 10 against 4 compared as numbers, and
  // an extra non-zero component. A component longer than any integer type also counts as newer.
  const struct {
    const char* Version;
    bool Newer;
  } cases[] = {
      {"1.3.0.0", false},   {"0.9.9.9", false},       {"1.4", false},       {"1.4.0.0\n", false},
      {"01.4.0.0", false},  {"1.3.99.99", false},     {"1.4.0.0.0", false}, {"not a version", false},
      {"1.4.0.1", true},    {"1.10.0.0", true},       {"2", true},          {"1.4.0.0.1", true},
      {"1.4.0.123456789012345678901234567890", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Version);
    Observer.Events.clear();
    StartedScripts.clear();
    // The trusted comments hold no line break; the publisher names the version it signs.
    std::string named = c.Version;
    // Only the name in the signed comment loses the trailing newline. The version text and the
    // signed content keep it.
    if (named.back() == '\n') named.pop_back();
    PublishUpdate({{"app", "program " + named, "1"}}, named);
    // These replace the version text and signature that PublishUpdate put, so the served text
    // differs from the name in the release comment.
    Server.Put(VersionPath, c.Version);
    Server.Put(std::string(VersionPath) + ".minisig", Signer.Sign(c.Version, ReleaseComment(named, VersionPath)));
    auto updater = MakeUpdater();
    updater->Execute();
    // A newer version runs the whole way to a started script.
    if (c.Newer) {
      EXPECT_EQ(updater->Outcome, TUpdateOutcome::Restarting);
      EXPECT_EQ(StartedScripts.size(), 1u);
    } else {
      EXPECT_EQ(updater->Outcome, TUpdateOutcome::NotNewer);
      EXPECT_EQ(Observer.LastStatus(), "Already up to date");
      EXPECT_FALSE(Observer.TimerOn);
      EXPECT_TRUE(StartedScripts.empty());
      EXPECT_TRUE(test::FolderNames(Folder.Path).empty());
      // The versions that are not newer come first in the table: no list was fetched yet.
      EXPECT_FALSE(Server.Requested(ListPath));
    }
    // The folder is emptied, because a Restarting case leaves app.up and updater.sh behind for the
    // next case.
    std::filesystem::remove_all(Folder.Path);
    std::filesystem::create_directory(Folder.Path);
  }
}

// Nothing unsigned is read whole, or left beside the program, unless it is small.
TEST_F(UpdaterThread, AVersionFileThatDoesNotArriveWholeAndSmallMeansNoConnectionAndLeavesNothing) {
  const std::string version = "2.0.0.0 with some length to cut";
  // NewVersion padded with newlines to SmallFileLimit + 1 bytes, 65537, which is one byte over the
  // limit.
  const std::string tooLong = NewVersion + std::string(SmallFileLimit + 1 - std::string(NewVersion).size(), '\n');
  const struct {
    const char* Case;
    TServedFile Answer;
    bool NoServer = false;
  } cases[] = {
      {"404 with an error page", {404, "<html>Not here</html>"}},
      {"no Content-Length", {200, version, TServedFile::TShape::NoLength}},
      {"cut after half the bytes", {200, version, TServedFile::TShape::CutHalfway}},
      {"an empty file", {200, ""}},
      {"no server at all", {}, true},
      {"64 KiB and a byte", {200, tooLong}},
      {"64 KiB and a byte, without Content-Length", {200, tooLong, TServedFile::TShape::NoLength}},
  };
  // A valid list is already on the server, so the check that the list path was never requested
  // shows that the updater stopped at the version text.
  PublishUpdate({{"app", "new program", "1"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    Observer.Events.clear();
    // The version signature from PublishUpdate stays on the server. An oversized text still gives
    // NoConnection rather than BadSignature, so the size check comes before the signature.
    Server.Put(VersionPath, c.Answer);
    auto updater = MakeUpdater();
    // Nothing listens on that port, so the connection is refused.
    if (c.NoServer) updater->Host = "127.0.0.1:" + std::to_string(test::UnusedPort());
    updater->Execute();
    EXPECT_EQ(updater->Outcome, TUpdateOutcome::NoConnection);
    EXPECT_EQ(Observer.LastStatus(), "No internet connection!");
    EXPECT_EQ(Observer.Events.back(), "status: No internet connection!");
    EXPECT_FALSE(Observer.TimerOn);
    EXPECT_FALSE(Server.Requested(ListPath));
    EXPECT_TRUE(test::FolderNames(Folder.Path).empty());
  }
}

TEST_F(UpdaterThread, AnUpdateListMustArriveWholeAndWithinSixtyFourKiBAndIsNotLeftBehind) {
  const std::string list = "[main]\nfiles=1\n[file01]\nlocalname=app\nremotefile=" + Server.Url("/v2/1") + "\n";
  const std::string padding = "[padding]\nnote=";
  // The total is list + padding + (limit − list − padding − 1) x's + 1 newline. That is exactly
  // SmallFileLimit bytes.
  const std::string full = list + padding + std::string(SmallFileLimit - list.size() - padding.size() - 1, 'x') + "\n";
  const struct {
    const char* Case;
    std::string List;
    TServedFile::TShape Shape;
    TUpdateOutcome Expected;
  } cases[] = {
      {"64 KiB exactly", full, TServedFile::TShape::Whole, TUpdateOutcome::Restarting},
      {"64 KiB and a byte", full + "\n", TServedFile::TShape::Whole, TUpdateOutcome::NoConnection},
      {"64 KiB and a byte, without Content-Length", full + "\n", TServedFile::TShape::NoLength,
       TUpdateOutcome::NoConnection},
      {"cut after half the bytes", list, TServedFile::TShape::CutHalfway, TUpdateOutcome::NoConnection},
  };
  PublishUpdate({{"app", "new program", "1"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    Observer.Events.clear();
    // PutList signs each list correctly. The next line then changes only how it is served, so any
    // failure comes from size or shape, not from the signature.
    PutList(c.List);
    Server.Put(ListPath, TServedFile{200, c.List, c.Shape});
    EXPECT_EQ(Run(), c.Expected);
    // A successful case leaves app.up and updater.sh. They are cleared so the next case starts
    // from an empty folder.
    if (c.Expected == TUpdateOutcome::Restarting) {
      EXPECT_EQ(test::FolderNames(Folder.Path), (std::vector<std::string>{"app.up", "updater.sh"}));
      std::filesystem::remove_all(Folder.Path);
      std::filesystem::create_directory(Folder.Path);
      StartedScripts.clear();
    } else {
      ExpectAbandoned("No internet connection!", {});
    }
  }
}

TEST_F(UpdaterThread, ASuccessfulInstallationWritesTheScriptStartsItAndEndsTheProgram) {
  // help.chm already exists with mode 0640, so its replacement should take that mode.
  test::WriteFile(Folder.Path / "help.chm", "old help");
  ::chmod((Folder.Path / "help.chm").c_str(), 0640);
  PublishUpdate({{"app", "new program", "1"}, {"help.chm", "new help", "2"}});
  EXPECT_EQ(Run(), TUpdateOutcome::Restarting);

  const std::string folder = Folder.Path.string() + "/";
  ASSERT_EQ(StartedScripts, std::vector<std::filesystem::path>{Folder.Path / "updater.sh"});
  EXPECT_EQ(test::FolderNames(Folder.Path), (std::vector<std::string>{"app.up", "help.chm", "help.chm.up", "updater.sh"}));
  EXPECT_EQ(test::ReadFile(Folder.Path / "app.up"), "new program");
  EXPECT_EQ(test::ReadFile(Folder.Path / "help.chm.up"), "new help");
  // The replacement keeps the old file's permissions; a new file to be started can be.
  EXPECT_EQ(test::ModeBits(Folder.Path / "help.chm.up"), 0640u);
  // app.up had no old file to copy a mode from, yet its owner execute bit is set.
  EXPECT_NE(test::ModeBits(Folder.Path / "app.up") & 0100, 0u);

  // The script's structure: per file in list order the wait and the move, then the start
  // of the file marked run=1 only, and last the script's own removal.
  const std::string script = test::ReadFile(Folder.Path / "updater.sh");
  // Each step is searched for after the end of the previous one, so order matters. `at` equal to
  // the script's size means nothing follows the self-removal.
  const std::vector<std::string> steps = {
      "# file01\nwait_for_program\nmv -f -- '" + folder + "app.up' '" + folder + "app'\n",
      "# file02\nwait_for_program\nmv -f -- '" + folder + "help.chm.up' '" + folder + "help.chm'\n",
      "start '" + folder + "app'\n",
      "rm -f -- '" + folder + "updater.sh'\n",
  };
  size_t at = 0;
  for (const std::string& step : steps) {
    const size_t found = script.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << "\nin\n" << script;
    at = found + step.size();
  }
  EXPECT_EQ(at, script.size());
  // Only run=1 marks a file to start, so help.chm with run=2 gets no start line.
  EXPECT_EQ(script.find("start '" + folder + "help.chm'"), std::string::npos);
  // ProgramId is not set here, so the script waits for the test process's own id.
  EXPECT_NE(script.find("program=" + std::to_string(::getpid()) + "\n"), std::string::npos);

  // "Restarting" shows before the program is asked to end, which comes last.
  const std::vector<std::string> tail(Observer.Events.end() - 4, Observer.Events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"status: Restarting", "timer off", "bar: Update completed", "terminate"}));
  EXPECT_TRUE(Observer.Saw("status: Updating"));
}

TEST_F(UpdaterThread, ListsOfTwelveAndOfAHundredFilesReadTheirSectionsInOrder) {
  // Twelve files need the sections file10 to file12 and a hundred need file100, so section names
  // are built for each count rather than padded to a fixed width.
  for (const int count : {12, 100}) {
    SCOPED_TRACE(count);
    std::vector<TListedFile> files;
    for (int i = 1; i <= count; ++i) files.push_back({"f" + std::to_string(i), "content " + std::to_string(i), ""});
    PublishUpdate(files);
    ASSERT_EQ(Run(), TUpdateOutcome::Restarting);
    const std::string script = test::ReadFile(Folder.Path / "updater.sh");
    for (int i = 1; i <= count; ++i) {
      EXPECT_NE(script.find("# " + UpdateFileSection(i) + "\n"), std::string::npos) << i;
      EXPECT_EQ(test::ReadFile(Folder.Path / ("f" + std::to_string(i) + ".up")), "content " + std::to_string(i));
    }
    // No file has a run value, so the script starts nothing.
    EXPECT_EQ(script.find("start "), std::string::npos);
    std::filesystem::remove_all(Folder.Path);
    std::filesystem::create_directory(Folder.Path);
  }
}

TEST_F(UpdaterThread, AListWithoutFilesOrWithANameThatIsNotPlainIsAbandonedBeforeAnyScript) {
  // The cases: no files key, a count of zero or below, a count above the sections given, names
  // that are not plain, and a local name equal to the script's own.
  const struct {
    const char* Case;
    std::string List;
  } cases[] = {
      {"no files key", "[main]\n"},
      {"files 0", "[main]\nfiles=0\n"},
      {"files -1", "[main]\nfiles=-1\n"},
      {"a section missing", "[main]\nfiles=2\n[file01]\nlocalname=app\nremotefile=" + Server.Url("/v2/1") + "\n"},
      {"..\\evil", "[main]\nfiles=1\n[file01]\nlocalname=..\\evil\nremotefile=" + Server.Url("/v2/1") + "\n"},
      {"a quotation mark", "[main]\nfiles=1\n[file01]\nlocalname=a\"b\nremotefile=" + Server.Url("/v2/1") + "\n"},
      {"an ampersand", "[main]\nfiles=1\n[file01]\nlocalname=a&b\nremotefile=" + Server.Url("/v2/1") + "\n"},
      {"the script's own name", "[main]\nfiles=1\n[file01]\nlocalname=updater.sh\nremotefile=" + Server.Url("/v2/1") + "\n"},
  };
  // The file, its signature and the version are all valid, so BadList can only come from the list
  // itself.
  Server.Put("/v2/1", "content");
  Server.Put("/v2/1.minisig", Signer.Sign("content", ReleaseComment(NewVersion, "/v2/1")));
  PutVersion(NewVersion);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    Observer.Events.clear();
    PutList(c.List);
    EXPECT_EQ(Run(), TUpdateOutcome::BadList);
    ExpectAbandoned("Update failed: update list", {});
  }
}

TEST_F(UpdaterThread, TheSecondOfThreeDownloadsFailingInstallsNothing) {
  test::WriteFile(Folder.Path / "app", "old program");
  // Three files are published, and the second is then cut halfway.
  PublishUpdate({{"app", "new program", "1"}, {"lib.so", "new library", ""}, {"data.bin", "new data", ""}});
  Server.Put("/v2/2", TServedFile{200, "new library", TServedFile::TShape::CutHalfway});
  EXPECT_EQ(Run(), TUpdateOutcome::NoConnection);
  ExpectAbandoned("No internet connection!", {"app"});
  EXPECT_EQ(test::ReadFile(Folder.Path / "app"), "old program");
  // Downloads stop at the first failure. /v2/3 is never asked for, app.up is removed, and the old
  // app stays as it was.
  EXPECT_FALSE(Server.Requested("/v2/3"));
}

TEST_F(UpdaterThread, AFileWithoutAValidSignatureOfThePublisherAbandonsTheInstallation) {
  const test::TMinisignSigner stranger;
  const struct {
    const char* Case;
    std::optional<TServedFile> Signature;  // of the second file; nothing: none on the server
  } cases[] = {
      {"a signature of other content",
       TServedFile{200, Signer.Sign("something else", ReleaseComment(NewVersion, "/v2/2"))}},
      {"no signature", std::nullopt},
      {"a signature by another key",
       TServedFile{200, stranger.Sign("new library", ReleaseComment(NewVersion, "/v2/2"))}},
      {"the publisher's signature without the release's trusted comment", TServedFile{200, Signer.Sign("new library")}},
      {"not a signature", TServedFile{200, "untrusted comment: hello\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    Observer.Events.clear();
    // PublishUpdate runs again for each case, which restores every valid signature before the
    // second file's is replaced.
    PublishUpdate({{"app", "new program", "1"}, {"lib.so", "new library", ""}});
    if (c.Signature) {
      Server.Put("/v2/2.minisig", *c.Signature);
    } else {
      // A 404 stands for a signature that is not on the server.
      Server.Put("/v2/2.minisig", TServedFile{404, "gone"});
    }
    // The first file passes its check, so the failure at the second also removes the first file's
    // download.
    EXPECT_EQ(Run(), TUpdateOutcome::BadSignature);
    ExpectAbandoned("Update failed: signature", {});
  }
}

TEST_F(UpdaterThread, AnotherVersionTextThatIsNotThePublishersFetchesNothingMore) {
  const test::TMinisignSigner stranger;
  const struct {
    const char* Case;
    TServedFile Signature;
  } cases[] = {
      {"no signature", TServedFile{404, "gone"}},
      {"a signature by another key",
       TServedFile{200, stranger.Sign(NewVersion, ReleaseComment(NewVersion, VersionPath))}},
      {"the signature of another version",
       TServedFile{200, Signer.Sign("1.9.0.0", ReleaseComment(NewVersion, VersionPath))}},
      {"its signature as another file",
       TServedFile{200, Signer.Sign(NewVersion, ReleaseComment(NewVersion, ListPath))}},
  };
  PublishUpdate({{"app", "new program", "1"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    Observer.Events.clear();
    Server.Put(std::string(VersionPath) + ".minisig", c.Signature);
    EXPECT_EQ(Run(), TUpdateOutcome::BadSignature);
    ExpectAbandoned("Update failed: signature", {});
    // The list is never fetched after the version text fails its check.
    EXPECT_FALSE(Server.Requested(ListPath));
  }
}

// Every file of every release is signed by the same key: the trusted comment says which
// file of which release a signature is for.
TEST_F(UpdaterThread, AnotherFileOrAnotherReleaseWithItsOwnValidSignatureIsNotInstalled) {
  const struct {
    const char* Case;
    std::string Content;
    std::string Signature;
  } cases[] = {
      {"the readme in the program's place", "new notes", Signer.Sign("new notes", ReleaseComment(NewVersion, "/v2/2"))},
      {"the program of an older release", "old program",
       Signer.Sign("old program", ReleaseComment("1.3.0.0", "/v2/1"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    Observer.Events.clear();
    PublishUpdate({{"app", "new program", "1"}, {"readme.txt", "new notes", ""}});
    Server.Put("/v2/1", c.Content);
    Server.Put("/v2/1.minisig", c.Signature);
    EXPECT_EQ(Run(), TUpdateOutcome::BadSignature);
    ExpectAbandoned("Update failed: signature", {});
    // The first file fails, so the second is never downloaded.
    EXPECT_FALSE(Server.Requested("/v2/2"));
  }
}

// The site may move its files: the updater goes where a redirect says, up to five times,
// and only to the web's schemes.
TEST_F(UpdaterThread, RedirectsAreFollowedUpToFiveTimesAndOnlyOverHttp) {
  // Reaching this file ends the check as UpToDate, since it holds the running version.
  Server.Put("/moved/version.txt", RunningVersion);
  const auto redirect = [this](int status, const std::string& to) {
    return TServedFile{status, "moved", TServedFile::TShape::Whole, to};
  };
  // /hop2 -> /hop3 -> ... -> /hop6 -> the file.
  for (int hop = 2; hop <= 6; ++hop) {
    Server.Put("/hop" + std::to_string(hop), redirect(302, hop == 6 ? Server.Url("/moved/version.txt")
                                                                     : Server.Url("/hop" + std::to_string(hop + 1))));
  }
  const struct {
    const char* Case;
    TServedFile Answer;
    TUpdateOutcome Expected;
  } cases[] = {
      {"301", redirect(301, Server.Url("/moved/version.txt")), TUpdateOutcome::UpToDate},
      {"302 to a relative path", redirect(302, "/moved/version.txt"), TUpdateOutcome::UpToDate},
      {"303", redirect(303, Server.Url("/moved/version.txt")), TUpdateOutcome::UpToDate},
      {"307", redirect(307, Server.Url("/moved/version.txt")), TUpdateOutcome::UpToDate},
      {"308", redirect(308, Server.Url("/moved/version.txt")), TUpdateOutcome::UpToDate},
      {"five redirects", redirect(302, Server.Url("/hop3")), TUpdateOutcome::UpToDate},
      {"six redirects", redirect(302, Server.Url("/hop2")), TUpdateOutcome::NoConnection},
      {"to a local file", redirect(302, "file:///etc/hostname"), TUpdateOutcome::NoConnection},
      {"to a missing file", redirect(302, Server.Url("/nowhere")), TUpdateOutcome::NoConnection},
      {"a 302 without Location", {302, RunningVersion}, TUpdateOutcome::NoConnection},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    Observer.Events.clear();
    Server.Put(VersionPath, c.Answer);
    EXPECT_EQ(Run(), c.Expected);
    // No case, followed or not, leaves a file in the folder.
    EXPECT_TRUE(test::FolderNames(Folder.Path).empty());
  }
}

TEST_F(UpdaterThread, AnUpdateListThatIsNotThePublishersIsNotActedOn) {
  const test::TMinisignSigner stranger;
  // This list names one file and marks it run=1.
  const std::string list = "[main]\nfiles=1\n[file01]\nlocalname=app\nremotefile=" + Server.Url("/v2/1") + "\nrun=1\n";
  const struct {
    const char* Case;
    TServedFile Signature;
  } cases[] = {
      {"no signature", TServedFile{404, "gone"}},
      {"a signature by another key", TServedFile{200, stranger.Sign(list, ReleaseComment(NewVersion, ListPath))}},
      {"the signature of another list",
       TServedFile{200, Signer.Sign("[main]\nfiles=1\n", ReleaseComment(NewVersion, ListPath))}},
      {"signed for another version", TServedFile{200, Signer.Sign(list, ReleaseComment("1.9.0.0", ListPath))}},
      {"signed as another file", TServedFile{200, Signer.Sign(list, ReleaseComment(NewVersion, VersionPath))}},
  };
  PublishUpdate({{"app", "new program", "1"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    Observer.Events.clear();
    Server.Put(ListPath, list);
    Server.Put(std::string(ListPath) + ".minisig", c.Signature);
    EXPECT_EQ(Run(), TUpdateOutcome::BadSignature);
    ExpectAbandoned("Update failed: signature", {});
    // The file the list names is never requested.
    EXPECT_FALSE(Server.Requested("/v2/1"));
  }
}

TEST_F(UpdaterThread, AScriptThatCannotStartOrAFolderThatCannotBeWrittenEndsTheCheckWithoutEndingTheProgram) {
  PublishUpdate({{"app", "new program", "1"}});
  auto updater = MakeUpdater();
  // The script cannot start, so the check fails after updater.sh and app.up were written.
  // ExpectAbandoned below shows that both are removed again.
  updater->StartScript = [](const std::filesystem::path&) { return false; };
  updater->Execute();
  EXPECT_EQ(updater->Outcome, TUpdateOutcome::Failed);
  // Neither the script nor a download waits for a restart that will not come.
  ExpectAbandoned("Update failed", {});

  Observer.Events.clear();
  auto gone = MakeUpdater();
  gone->ProgramFolder = Folder.Path / "no such folder";
  // FolderUpdatable is forced true, so the missing folder is found only when the updater writes to
  // it.
  gone->FolderUpdatable = [](const std::filesystem::path&) { return true; };
  gone->Execute();
  EXPECT_EQ(gone->Outcome, TUpdateOutcome::Failed);
  EXPECT_EQ(Observer.LastStatus(), "Update failed");
  EXPECT_FALSE(Observer.TimerOn);
  EXPECT_FALSE(Observer.Saw("terminate"));
}

TEST_F(UpdaterThread, WithoutATrustedKeyNothingIsInstalled) {
  PublishUpdate({{"app", "new program", "1"}});
  auto updater = MakeUpdater();
  // With no key, the version text already fails its check, and the list is never fetched.
  updater->TrustedKey.reset();
  updater->Execute();
  EXPECT_EQ(updater->Outcome, TUpdateOutcome::BadSignature);
  ExpectAbandoned("Update failed: signature", {});
  EXPECT_FALSE(Server.Requested(ListPath));
}

TEST_F(UpdaterThread, AProgramTheUserMayNotUpdateOnlySaysAnUpdateIsAvailable) {
  PublishUpdate({{"app", "new program", "1"}});
  auto updater = MakeUpdater();
  // A folder the user may not update ends the check at "Update available" before the list is
  // fetched.
  updater->FolderUpdatable = [](const std::filesystem::path&) { return false; };
  updater->Execute();
  EXPECT_EQ(updater->Outcome, TUpdateOutcome::UpdateAvailable);
  EXPECT_EQ(Observer.LastStatus(), "Update available");
  EXPECT_FALSE(Observer.TimerOn);
  EXPECT_FALSE(Server.Requested(ListPath));
  // Not even the version file is written beside the program.
  EXPECT_TRUE(test::FolderNames(Folder.Path).empty());
}

TEST_F(UpdaterThread, SystemFoldersAreNotUpdatedByTheProgramItself) {
  // Folders under /usr are rejected, and so is an empty path. The test's own temp folder is
  // accepted.
  EXPECT_FALSE(ProgramFolderUpdatable("/usr/bin"));
  EXPECT_FALSE(ProgramFolderUpdatable("/usr/lib/fennolux"));
  EXPECT_FALSE(ProgramFolderUpdatable(""));
  EXPECT_TRUE(ProgramFolderUpdatable(Folder.Path));
}

TEST_F(UpdaterThread, ClosingTheProgramStopsADownloadAndRemovesWhatItFetched) {
  // This 100000-byte program is held after 50000 bytes.
  PublishUpdate({{"app", std::string(100000, 'x'), "1"}});
  // This replaces the answer PublishUpdate put. The signature stays valid for the same content.
  Server.Put("/v2/1", TServedFile{200, std::string(100000, 'x'), TServedFile::TShape::Held});
  auto updater = MakeUpdater();
  // Start returns while the update is still running, so the test can poll the server below.
  updater->Start();
  // Held halfway through the program file until the program closes.
  for (int i = 0; i < 2000 && !Server.Requested("/v2/1"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  updater->TerminateRequested = true;
  // WaitFor returns while the server still holds the answer, so the updater stops the download
  // itself. The server's Release frees it when the fixture ends.
  updater->WaitFor();
  EXPECT_EQ(updater->Outcome, TUpdateOutcome::Stopped);
  EXPECT_TRUE(StartedScripts.empty());
  EXPECT_FALSE(std::filesystem::exists(Folder.Path / "app.up"));
}

TEST_F(UpdaterThread, HostsFromTheSettingsMustBePlain) {
  // Accepted: a plain name, an IPv4 address with a port, a bracketed IPv6 address with a port, and
  // hyphens. Rejected: empty, a path or query, user info, a space and a fragment.
  for (const char* host : {"tarnwick.example", "127.0.0.1:8080", "[::1]:80", "mirror-2.example.org"}) {
    EXPECT_TRUE(IsPlainHost(host)) << host;
  }
  for (const char* host : {"", "evil.example/path?", "user@host", "a b", "host#x"}) {
    EXPECT_FALSE(IsPlainHost(host)) << host;
  }
}

// The whole way: the generated updater.sh, run by sh, waits for the program to end, puts
// the new files in place with their modes, starts the marked one and removes itself.
TEST_F(UpdaterThread, TheScriptReplacesTheFilesOnceTheProgramHasEndedAndStartsTheMarkedOne) {
  // The old app is a shell script that writes "old" into started.txt, with mode 0750.
  test::WriteFile(Folder.Path / "app", "#!/bin/sh\necho old > started.txt\n");
  ::chmod((Folder.Path / "app").c_str(), 0750);
  // The space and apostrophe in this name exercise the script's quoting when it moves the file.
  test::WriteFile(Folder.Path / "read me's.txt", "old notes");
  ::chmod((Folder.Path / "read me's.txt").c_str(), 0600);
  PublishUpdate({{"app", "#!/bin/sh\necho new > started.txt\n", "1"}, {"read me's.txt", "new notes", ""}});

  test::TStandIn program;
  auto updater = MakeUpdater();
  // The script waits for this sleeping process instead of the test process.
  updater->ProgramId = program.Id;
  // Here the script really runs, detached, instead of being recorded.
  updater->StartScript = &StartDetachedScript;
  updater->Execute();
  ASSERT_EQ(updater->Outcome, TUpdateOutcome::Restarting);
  ASSERT_TRUE(Observer.Saw("terminate"));

  // The program still runs: the script waits and touches nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(std::filesystem::exists(Folder.Path / "updater.sh"));
  EXPECT_EQ(test::ReadFile(Folder.Path / "read me's.txt"), "old notes");

  // Once the process ends, the loop polls up to 300 × 50 ms, 15 seconds, until updater.sh is gone
  // and started.txt holds "new".
  program.Stop();
  for (int i = 0; i < 300 && (std::filesystem::exists(Folder.Path / "updater.sh") ||
                              test::ReadFile(Folder.Path / "started.txt") != "new\n");
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // started.txt appears in the program folder, so the script started app with that folder as its
  // working directory. No .up file and no script remain.
  EXPECT_EQ(test::FolderNames(Folder.Path), (std::vector<std::string>{"app", "read me's.txt", "started.txt"}));
  EXPECT_EQ(test::ReadFile(Folder.Path / "started.txt"), "new\n");
  EXPECT_EQ(test::ReadFile(Folder.Path / "read me's.txt"), "new notes");
  // Both replacements keep the old files' modes, 0750 and 0600.
  EXPECT_EQ(test::ModeBits(Folder.Path / "app"), 0750u);
  EXPECT_EQ(test::ModeBits(Folder.Path / "read me's.txt"), 0600u);
}

}  // namespace
}  // namespace fennolux
