// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "updater/HttpClient.h"
#include "updater/MinisignUnit.h"
#include "updater/UpdateScripts.h"

namespace fennolux {

/// The window's side of the update check, in the same manner as IRecoveryObserver.
/// Thread contract: `Post` is called from the updater's worker thread; every other method
/// only from inside a posted call, on the front end's main thread. The updater never waits
/// for a posted call. The observer must outlive every call posted to it.
class IUpdaterObserver {
 public:
  virtual ~IUpdaterObserver() = default;
  /// Queues `call` to run on the front end's main thread and returns at once. Calls run in
  /// the order they were posted.
  virtual void Post(std::function<void()> call) = 0;
  /// The status bar shows `english` translated (the window's UpdateStatus).
  virtual void UpdateStatus(const std::string& english) = 0;
  /// The status label and the status bar show `english` translated (UpdateRecoveryStatus).
  virtual void UpdateRecoveryStatus(const std::string& english) = 0;
  /// The shared one-second ticker; whoever stops it stops it for the recovery run too.
  virtual void StartTimer() = 0;
  virtual void StopTimer() = 0;
  /// The progress bar stands at `progress` percent, rounded (0 to 100).
  virtual void SetProgress(long double progress) = 0;
  /// Ends the program the orderly way (the window's TerminateApp).
  virtual void TerminateApp() = 0;
};

/// How an update check ended; for the front end's tests and nothing else.
enum class TUpdateOutcome {
  Running,
  NoConnection,     ///< a download failed: "No internet connection!"
  UpToDate,         ///< "Already up to date"
  NotNewer,         ///< another version text, but no newer version: "Already up to date"
  UpdateAvailable,  ///< another version, but the program folder is the package manager's
  BadList,          ///< the update list names no files or a name that is not plain
  BadSignature,     ///< a file without a valid signature of the publisher
  Restarting,       ///< the restart script runs and the program was asked to end
  Stopped,          ///< the program closed first
  Failed,           ///< a local file could not be written or read, or the script not started
};

/// The update check at program start and the installation of another version (unit
/// `UpdaterThreadUnit`). Execute downloads the vendor's version file and compares its
/// whole text with CurrentVersion; the same text ends the check ("Already up to date"), and
/// so does a text that is not a newer version (IsNewerVersion). A newer version installs:
/// that version text (version.txt.minisig) and the update list "update.ini"
/// (update.ini.minisig) must be signed by TrustedKey, then each of its files is downloaded
/// to ProgramFolder + localname + ".up" together with its minisign signature (remotefile +
/// ".minisig"), and each must be signed by TrustedKey; then "updater.sh" is written and
/// started, and the program asked to end, so that the script puts the files in place once
/// the program is gone. Every signature's trusted comment must be "version:V file:P", V
/// the version text without surrounding blanks and P the path of the URL it was fetched
/// from (with its query): a signature of another file or of another release is refused.
/// The version text, the list and the signatures are read whole and so may hold at most
/// SmallFileBytes. A failed download, a name that is not plain or a bad signature abandons
/// the installation before any script exists, removes every file it fetched (the version
/// text and the list too) and leaves the program running. A program folder the user cannot
/// write to (an installation under /usr) is the package manager's: the check then only
/// reports "Update available".
///
/// Notifications, as posted calls: NotifyUpdating (status "Updating", ticker on), reports
/// (NotifyStatus), progress (NotifyProgress, coalesced), NotifyDone (ticker off, status
/// "Update completed") and NotifyTerminate (the program ends).
///
/// Thread contract: inputs are set before Start (or Execute); TerminateRequested may be set
/// from any thread; results are read once the thread has finished (WaitFor, Execute).
class TUpdaterThread {
 public:
  /// `observer` must outlive the thread and every call it posts.
  explicit TUpdaterThread(IUpdaterObserver& observer);
  /// Asks a running worker to stop (a download in progress ends at once) and waits for it.
  /// The worker never waits for the front end, so this cannot hang on it.
  ~TUpdaterThread();
  TUpdaterThread(const TUpdaterThread&) = delete;
  TUpdaterThread& operator=(const TUpdaterThread&) = delete;

  /// Runs Execute on a worker thread of its own.
  void Start();
  /// Waits until the worker started by Start has finished.
  void WaitFor();
  /// The whole check and installation on the calling thread. Never throws: a local file
  /// that cannot be written or read ends it with the ticker stopped and "Update failed".
  void Execute();

  /// Fetches `url` into `localPath` (a file of that name is replaced) in pieces of at most
  /// 4096 bytes. The response must have status 200 and a Content-Length above 0 and at most
  /// `maxLength`. Progress grows by PercentPerByte = 100 / length once at the start and by
  /// each piece's share as it arrives. Returns the length when exactly that many bytes
  /// arrived, else 0, and then no file it wrote stays. Throws std::system_error when the
  /// file cannot be written, also removing it. Worker thread.
  uint32_t DownloadFile(const std::string& url, const std::filesystem::path& localPath, const std::string& userAgent,
                        uint32_t maxLength = UINT32_MAX);

  // Inputs.
  std::string CurrentVersion;            ///< the FileVersion of the running program
  std::filesystem::path ProgramFolder;   ///< the folder of the program file
  std::string Host;                      ///< the vendor's host, maybe with ":port"
  /// Null: libcurl (TCurlHttpClient).
  std::shared_ptr<IHttpClient> Http;
  /// The publisher's key; nothing means no file can be installed.
  std::optional<TMinisignKey> TrustedKey;
  /// The process the restart script waits for: the program itself.
  int64_t ProgramId;
  /// Whether the program folder updates itself (ProgramFolderUpdatable when empty).
  std::function<bool(const std::filesystem::path& folder)> FolderUpdatable;
  /// Starts the written script (StartDetachedScript when empty). False abandons the
  /// installation: the script and the downloads are removed and the program keeps running.
  std::function<bool(const std::filesystem::path& script)> StartScript;
  std::atomic<bool> TerminateRequested{false};

  // State and results, written by the worker.
  std::string StatusText;        ///< the English wording reported last
  long double PercentPerByte = 0;
  long double Progress = 0;      ///< never reset: it adds up over every download
  TUpdateOutcome Outcome = TUpdateOutcome::Running;

  static constexpr const char* UserAgent = "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)";
  static constexpr const char* VersionFilePath = "/files/fennolux/version.txt";
  static constexpr const char* UpdateListPath = "/files/fennolux/update.ini";
  static constexpr const char* ScriptName = "updater.sh";
  /// The most a version text, an update list or a signature may hold, in bytes: each is read
  /// whole, and the first two before any signature is checked. They are a few KiB.
  static constexpr uint32_t SmallFileBytes = 64 * 1024;

  /// The English status wordings; each doubles as a translation key.
  static constexpr const char* TextUpdating = "Updating";
  static constexpr const char* TextChecking = "Checking for updates...";
  static constexpr const char* TextNoInternet = "No internet connection!";
  static constexpr const char* TextUpToDate = "Already up to date";
  static constexpr const char* TextCompleted = "Update completed";
  static constexpr const char* TextRestarting = "Restarting";
  static constexpr const char* TextAvailable = "Update available";
  static constexpr const char* TextBadSignature = "Update failed: signature";
  static constexpr const char* TextBadList = "Update failed: update list";
  static constexpr const char* TextFailed = "Update failed";

 private:
  struct TShared {
    std::mutex Lock;
    long double Progress = 0;
    bool ProgressPending = false;
  };
  class TFileReceiver;

  void Check();
  /// Installs `version`, the version text without surrounding blanks.
  void Install(const std::string& version);
  /// Fetches `url` + ".minisig" and checks `download` against it with TrustedKey and the
  /// trusted comment of `url`'s path in `version`; when the check fails the installation is
  /// abandoned and false returned.
  bool Signed(const std::string& url, const std::filesystem::path& download, const std::string& version);
  /// Ends the installation without a script: the ticker stops and `text` is reported.
  void Abandon(const char* text, TUpdateOutcome outcome);
  void Report(const char* text);
  void NotifyUpdating();
  void NotifyStatus();
  void NotifyProgress();
  void NotifyDone();
  void NotifyTerminate();

  IUpdaterObserver& Observer;
  std::shared_ptr<TShared> Shared = std::make_shared<TShared>();
  // Status of the last response DownloadFile saw; 0 when no server answered.
  long LastResponseStatus = 0;
  // Files this installation wrote into the program folder, removed unless the script takes them.
  std::vector<std::filesystem::path> Downloads;
  std::thread Worker;
};

/// The vendor's host as built (FENNOLUX_VENDOR_HOST).
std::string BuiltInUpdateHost();
/// Whether `host` may stand in a URL as its host: letters, digits, ".", "-", and an
/// optional ":port" or an IPv6 address in brackets. A setting that is not is ignored.
bool IsPlainHost(std::string_view host);
/// Whether `candidate` is a later version than `running`: both are numbers parted by dots
/// ("1.10.0.0"), blanks around them ignored, compared part by part as numbers, a missing
/// part counting as 0. A candidate that is no such version is not newer; any candidate that
/// is one is newer than a running version that is not.
bool IsNewerVersion(std::string_view candidate, std::string_view running);
/// The publisher's key as built (FENNOLUX_UPDATE_PUBLIC_KEY); nothing when none was given.
std::optional<TMinisignKey> BuiltInUpdateKey();
/// Whether the program in `folder` updates itself: the user may write there, and it is not
/// a folder the package manager owns (/usr, /bin, /lib, /etc, /snap, /nix, ...), the same
/// folders that never hold a portable settings file.
bool ProgramFolderUpdatable(const std::filesystem::path& folder);
/// The bytes of a text file, undecoded (the locale's character set is UTF-8 on Linux).
/// Throws std::system_error when it cannot be read.
std::string ReadTextFile(const std::filesystem::path& path);
/// Runs `/bin/sh script` in a session of its own, with no terminal, its output discarded
/// and none of the program's descriptors, so it outlives the program; nothing but the
/// script's path reaches the shell. False when it could not be started.
bool StartDetachedScript(const std::filesystem::path& script);

}  // namespace fennolux
