// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include "common/StringTable.h"
#include "tests/support/MinisignSigner.h"
#include "tests/ui/WindowFixture.h"
#include "ui/UpdateControllerUnit.h"

namespace fennolux::test {
namespace {

/// Answers GETs from a table of URL and body; any other URL is 404.
class TFakeHttp final : public IHttpClient {
 public:
  // Known URLs answer 200 with the body's length and then the body in pieces of at most
  // HttpChunkBytes, so a 10-byte body with 4-byte pieces arrives as 4, 4 and 2 bytes. An unknown
  // URL gets Begin(404, -1) and false whatever the receiver says. An empty body gets Begin and no
  // Receive at all. A false from Begin or any Receive stops the transfer at once.
  bool Get(const std::string& url, const std::string&, IHttpReceiver& receiver) override {
    const auto found = Files.find(url);
    if (found == Files.end()) {
      receiver.Begin(404, -1);
      return false;
    }
    const std::string& body = found->second;
    if (!receiver.Begin(200, static_cast<int64_t>(body.size()))) return false;
    for (size_t at = 0; at < body.size(); at += HttpChunkBytes) {
      const size_t piece = std::min(HttpChunkBytes, body.size() - at);
      if (!receiver.Receive({reinterpret_cast<const uint8_t*>(body.data()) + at, piece})) return false;
    }
    return true;
  }
  std::map<std::string, std::string> Files;  // filled before the updater starts
};

using UpdateController = WindowTest;

// The second panel of the status bar is where the update check writes its result.
QString StatusBarText(const TfrmMain& form) { return form.sbMain->Panels[1].Text; }

// The settings file is written before the window exists, so the updater it builds already carries
// the configured host.
TEST_F(UpdateController, TheStatusBarShowsTheCheckTranslatedWithTheHostFromTheSettings) {
  std::ofstream(Work / "settings.ini") << "[update]\nHost=mirror.example:8080\n";
  auto http = std::make_shared<TFakeHttp>();
  std::string hostUsed;
  Services.PrepareUpdateCheck = [&](TUpdaterThread& updater) {
    hostUsed = updater.Host;
    // Serving the running program's own version as the published one makes the check end as up to
    // date, with nothing downloaded.
    http->Files["http://" + updater.Host + TUpdaterThread::VersionFilePath] = updater.CurrentVersion;
    updater.Http = http;
    updater.ProgramFolder = Work;
    // Returning true lets the check run with this fake client and folder; the fixture's default
    // returns false and skips it.
    return true;
  };
  Form = std::make_unique<TfrmMain>(Services);
  // The string table is replaced before the window is shown, so the status comes out in the test's
  // text and proves the check's message is translated.
  Form->StringTable.Replace(TStringTable({TIniEntry{u"Already up to date", u"Ajour"}}));
  Form->show();

  ASSERT_TRUE(WaitUntil([this] { return StatusBarText(*Form) == "Ajour"; })) << StatusBarText(*Form).toStdString();
  EXPECT_EQ(hostUsed, "mirror.example:8080");
  EXPECT_EQ(Status(), "Ajour");
  EXPECT_EQ(Form->pbMainProgress->value(), 100);
  EXPECT_FALSE(Form->tmrElapsedTimeTicker->isActive());
  // Being up to date must leave no downloaded version file behind in the program folder.
  EXPECT_FALSE(std::filesystem::exists(Work / "version.txt"));
}

TEST_F(UpdateController, WithoutANetworkTheStatusSaysSoAndTheTickerStops) {
  Services.PrepareUpdateCheck = [](TUpdaterThread& updater) {
    // An empty table makes every GET a 404, which the window reports as no connection.
    updater.Http = std::make_shared<TFakeHttp>();
    return true;
  };
  Form = std::make_unique<TfrmMain>(Services);
  Form->show();
  ASSERT_TRUE(WaitUntil([this] { return StatusBarText(*Form) == "No internet connection!"; }));
  EXPECT_EQ(Status(), "No internet connection!");
  EXPECT_FALSE(Form->tmrElapsedTimeTicker->isActive());
}

TEST_F(UpdateController, AnInstalledUpdateClosesTheWindowAfterSayingItRestarts) {
  const TMinisignSigner signer;
  auto http = std::make_shared<TFakeHttp>();
  std::vector<std::filesystem::path> started;
  Services.PrepareUpdateCheck = [&](TUpdaterThread& updater) {
    const std::string site = "http://" + updater.Host;
    // The published version is higher, so the check goes on to the update list; each file and its
    // .minisig must be served, or the check stops there.
    http->Files[site + TUpdaterThread::VersionFilePath] = "2.0.0.0";
    // Each signature names its file and release, as the publisher signs them.
    http->Files[site + TUpdaterThread::VersionFilePath + ".minisig"] =
        signer.Sign("2.0.0.0", "version:2.0.0.0 file:/files/fennolux/version.txt");
    // The list names one file to fetch, the new program, with run=1.
    const std::string list = "[main]\nfiles=1\n[file01]\nlocalname=fennolux\nremotefile=" + site + "/v2/fennolux\nrun=1\n";
    http->Files[site + TUpdaterThread::UpdateListPath] = list;
    http->Files[site + TUpdaterThread::UpdateListPath + ".minisig"] =
        signer.Sign(list, "version:2.0.0.0 file:/files/fennolux/update.ini");
    http->Files[site + "/v2/fennolux"] = "new program";
    http->Files[site + "/v2/fennolux.minisig"] = signer.Sign("new program", "version:2.0.0.0 file:/v2/fennolux");
    updater.Http = http;
    updater.ProgramFolder = Work;
    // Trusting the test signer's key is what lets its signatures pass.
    updater.TrustedKey = ParseMinisignKey(signer.PublicKeyText());
    // Scripts are recorded instead of started, so the test can see which restart script the window
    // asked for.
    updater.StartScript = [&started](const std::filesystem::path& script) {
      started.push_back(script);
      return true;
    };
    return true;
  };
  Form = std::make_unique<TfrmMain>(Services);
  Form->show();
  // The window hides itself once the update is in place; the status is printed if that never
  // happens.
  ASSERT_TRUE(WaitUntil([this] { return !Form->isVisible(); })) << Status().toStdString();
  EXPECT_EQ(Status(), "Restarting");
  EXPECT_EQ(started, std::vector<std::filesystem::path>{Work / "updater.sh"});
}

}  // namespace
}  // namespace fennolux::test
