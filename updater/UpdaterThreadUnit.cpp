// SPDX-License-Identifier: GPL-3.0-or-later
#include "updater/UpdaterThreadUnit.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/FileHandle.h"
#include "common/IniDocument.h"
#include "common/OsError.h"
#include "common/SystemFolders.h"
#include "updater/UpdateFiles.h"

namespace fennolux {
namespace {

void RemoveQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// A private folder for the version file of a program that may not write beside itself.
class TTempFolder {
 public:
  TTempFolder() : Path(MakePrivateFolder("fennolux-update-")) {}
  ~TTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  std::filesystem::path Path;
};

std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The parts of a version "1.4.0.0", each without its leading zeros; nothing when the text
// is not digits parted by single dots.
std::optional<std::vector<std::string_view>> VersionParts(std::string_view text) {
  text = TrimBlanks(text);
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    part.remove_prefix(std::min(part.find_first_not_of('0'), part.size()));
    parts.push_back(part);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// The path of an http(s) URL with its query, as the publisher names the file it signs:
// "http://host:80/files/a?b#c" is "/files/a?b". The host is left out, so a mirror serves
// the same signatures.
std::string RemotePath(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find('#'));
  const size_t pathStart = url.find_first_of("/?");
  std::string path(pathStart == std::string_view::npos ? std::string_view() : url.substr(pathStart));
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  return path;
}

// The trusted comment the publisher signs each file of a release with (see the README).
std::string ReleaseComment(std::string_view version, std::string_view remotePath) {
  return "version:" + std::string(version) + " file:" + std::string(remotePath);
}

}  // namespace

/// Streams one response into its file for DownloadFile. The file goes with the receiver
/// unless Keep was called: a refused, cut or failed download leaves nothing behind.
class TUpdaterThread::TFileReceiver final : public IHttpReceiver {
 public:
  TFileReceiver(TUpdaterThread& thread, const std::filesystem::path& path, uint32_t maxLength)
      : Thread(thread), Path(path), MaxLength(maxLength) {}
  ~TFileReceiver() override {
    if (File.Fd >= 0) TFileHandle(std::exchange(File.Fd, -1));
    if (Created && !Kept) RemoveQuietly(Path);
  }

  bool Begin(long status, int64_t contentLength) override {
    Thread.LastResponseStatus = status;
    // The announced length bounds what is written, and so what may later be read whole.
    if (status != 200 || contentLength <= 0 || contentLength > MaxLength) return false;
    Length = static_cast<uint32_t>(contentLength);
    Thread.PercentPerByte = 100.0L / Length;
    Thread.Progress += Thread.PercentPerByte;
    Thread.NotifyProgress();
    File.Fd = CreateReplacing(Path, 0666);
    Created = true;
    return true;
  }

  bool Receive(std::span<const uint8_t> piece) override {
    // More than announced is as wrong as less; the file never holds more than the length,
    // and so never more than MaxLength.
    if (piece.size() > Length - Received) return false;
    WriteAll(File.Fd, piece, Path);
    Received += static_cast<uint32_t>(piece.size());
    Thread.Progress += piece.size() * Thread.PercentPerByte;
    Thread.NotifyProgress();
    return true;
  }

  bool StopRequested() const override { return Thread.TerminateRequested.load(); }

  /// Closes the file; true when it was open and closed cleanly.
  bool Close() {
    if (File.Fd < 0) return false;
    File.Close(Path);
    return true;
  }

  /// The file stays when the receiver goes.
  void Keep() { Kept = true; }

  uint32_t Length = 0;
  uint32_t Received = 0;

 private:
  TUpdaterThread& Thread;
  const std::filesystem::path& Path;
  const uint32_t MaxLength;
  TFileHandle File{-1};
  bool Created = false;
  bool Kept = false;
};

TUpdaterThread::TUpdaterThread(IUpdaterObserver& observer)
    : Host(BuiltInUpdateHost()), TrustedKey(BuiltInUpdateKey()), ProgramId(CurrentProcessId()), Observer(observer) {}

TUpdaterThread::~TUpdaterThread() {
  TerminateRequested = true;
  if (Worker.joinable()) Worker.join();
}

void TUpdaterThread::Start() {
  Worker = std::thread([this] { Execute(); });
}

void TUpdaterThread::WaitFor() {
  if (Worker.joinable()) Worker.join();
}

void TUpdaterThread::Execute() {
  Outcome = TUpdateOutcome::Running;
  Downloads.clear();
  if (!Http) Http = std::make_shared<TCurlHttpClient>();
  if (!FolderUpdatable) FolderUpdatable = &ProgramFolderUpdatable;
  if (!StartScript) StartScript = &StartDetachedScript;
  try {
    Check();
  } catch (const std::exception&) {
    // A local file that could not be written or read ends the check, but not silently:
    // "Checking for updates..." and a running ticker would stay on for good.
    Abandon(TextFailed, TUpdateOutcome::Failed);
  }
  // Whatever the script has not taken over goes: an abandoned installation leaves no
  // ".up" file behind.
  for (const std::filesystem::path& download : Downloads) RemoveQuietly(download);
  Downloads.clear();
}

void TUpdaterThread::Check() {
  NotifyUpdating();
  Report(TextChecking);
  const bool updatable = FolderUpdatable(ProgramFolder);
  // An installed program may not write beside itself; its version file goes elsewhere.
  std::optional<TTempFolder> temp;
  if (!updatable) temp.emplace();
  const std::filesystem::path versionFile = (updatable ? ProgramFolder : temp->Path) / "version.txt";
  // Unsigned so far: it goes on every way out but the restart's.
  if (updatable) Downloads.push_back(versionFile);

  if (DownloadFile("http://" + Host + VersionFilePath, versionFile, UserAgent, SmallFileBytes) == 0) {
    Outcome = TerminateRequested ? TUpdateOutcome::Stopped : TUpdateOutcome::NoConnection;
    NotifyDone();
    Report(TextNoInternet);
    return;
  }
  // The whole text counts, with any line break: "1.4.0.0\n" is another version.
  const std::string remote = ReadTextFile(versionFile);
  if (remote == CurrentVersion) {
    RemoveQuietly(versionFile);
    Outcome = TUpdateOutcome::UpToDate;
    NotifyDone();
    Report(TextUpToDate);
    return;
  }
  // Every release the publisher ever signed stays validly signed: an older one served again
  // would put back what a newer one mended. Refusing needs no signature, as nothing happens.
  if (!IsNewerVersion(remote, CurrentVersion)) {
    RemoveQuietly(versionFile);
    Outcome = TUpdateOutcome::NotNewer;
    NotifyDone();
    Report(TextUpToDate);
    return;
  }
  if (!updatable) {
    // The package manager brings the new version; this copy only says there is one.
    Outcome = TUpdateOutcome::UpdateAvailable;
    NotifyDone();
    Report(TextAvailable);
    return;
  }
  Install(std::string(TrimBlanks(remote)));
}

void TUpdaterThread::Install(const std::string& version) {
  // Nothing is fetched, let alone installed, on the strength of a version text the
  // publisher did not sign.
  if (!Signed("http://" + Host + VersionFilePath, ProgramFolder / "version.txt", version)) return;
  const std::filesystem::path listFile = ProgramFolder / "update.ini";
  Downloads.push_back(listFile);
  if (DownloadFile("http://" + Host + UpdateListPath, listFile, UserAgent, SmallFileBytes) == 0) {
    Abandon(TextNoInternet, TUpdateOutcome::NoConnection);
    return;
  }
  // The list says which signed file goes under which name and which one is started: a list
  // changed on the way could swap them, so it must be the publisher's as well, and signed
  // for this version, not taken from another release.
  if (!Signed("http://" + Host + UpdateListPath, listFile, version)) return;
  TIniDocument list;
  list.LoadFromFile(listFile);
  const int32_t count = list.ReadInteger(u"main", u"files", 0);
  // A list without files would install nothing, and the program would end for it.
  if (count <= 0) {
    Abandon(TextBadList, TUpdateOutcome::BadList);
    return;
  }
  Report(TextUpdating);

  std::vector<TUpdateFile> files;
  for (int32_t i = 1; i <= count; ++i) {
    TUpdateFile file;
    file.Section = UpdateFileSection(i);
    const std::u16string section(file.Section.begin(), file.Section.end());
    const std::optional<std::string> localName = Utf16ToUtf8(list.ReadString(section, u"localname"));
    const std::optional<std::string> remoteFile = Utf16ToUtf8(list.ReadString(section, u"remotefile"));
    // A missing section has an empty name, and is refused with the other names that are
    // not plain; the script must not overwrite itself either.
    if (!localName || !IsPlainFileName(*localName) || *localName == ScriptName || !remoteFile) {
      Abandon(TextBadList, TUpdateOutcome::BadList);
      return;
    }
    file.LocalName = *localName;
    file.RemoteFile = *remoteFile;
    file.Run = list.ReadInteger(section, u"run", 0) == 1;

    const std::filesystem::path download = ProgramFolder / (file.LocalName + ".up");
    Downloads.push_back(download);
    if (DownloadFile(file.RemoteFile, download, UserAgent) == 0) {
      Abandon(TextNoInternet, TUpdateOutcome::NoConnection);
      return;
    }
    // Every file, whatever its kind, must come from the publisher: over plain HTTP anyone
    // on the way could have changed it, or served another signed file in its place.
    if (!Signed(file.RemoteFile, download, version)) return;
    TakeModeBits(download, ProgramFolder / file.LocalName, file.Run);
    files.push_back(std::move(file));
  }
  if (TerminateRequested) {
    Outcome = TUpdateOutcome::Stopped;
    return;
  }

  const std::filesystem::path script = ProgramFolder / ScriptName;
  std::string folder = ProgramFolder.string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  const std::string text = UpdaterShText(folder, ProgramId, files);
  {
    TFileHandle handle(CreateReplacing(script, 0700));
    WriteAll(handle.Fd, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, script);
  }

  // The order the script relies on: it runs before the program asks to end, and waits by
  // itself until the program has ended.
  RemoveQuietly(listFile);
  if (!StartScript(script)) {
    // Ending the program now would leave the new files waiting for a script that never
    // runs, and the user believing the program was updated.
    RemoveQuietly(script);
    Abandon(TextFailed, TUpdateOutcome::Failed);
    return;
  }
  Downloads.clear();  // the script's now
  Report(TextRestarting);
  RemoveQuietly(ProgramFolder / "version.txt");
  Outcome = TUpdateOutcome::Restarting;
  NotifyDone();
  NotifyTerminate();
}

bool TUpdaterThread::Signed(const std::string& url, const std::filesystem::path& download, const std::string& version) {
  std::filesystem::path signature = download;
  signature += ".minisig";
  Downloads.push_back(signature);
  if (DownloadFile(url + ".minisig", signature, UserAgent, SmallFileBytes) == 0) {
    // A server that answered without the signature is a signature failure; no answer at
    // all is the network's.
    if (LastResponseStatus != 0 && !TerminateRequested) {
      Abandon(TextBadSignature, TUpdateOutcome::BadSignature);
    } else {
      Abandon(TextNoInternet, TUpdateOutcome::NoConnection);
    }
    return false;
  }
  const std::string comment = ReleaseComment(version, RemotePath(url));
  const TSignatureCheck check = TrustedKey ? VerifyMinisign(download, ReadTextFile(signature), *TrustedKey, comment)
                                           : TSignatureCheck::OtherKey;
  RemoveQuietly(signature);
  if (check != TSignatureCheck::Valid) {
    Abandon(TextBadSignature, TUpdateOutcome::BadSignature);
    return false;
  }
  return true;
}

void TUpdaterThread::Abandon(const char* text, TUpdateOutcome outcome) {
  Outcome = TerminateRequested ? TUpdateOutcome::Stopped : outcome;
  NotifyDone();
  Report(text);
}

uint32_t TUpdaterThread::DownloadFile(const std::string& url, const std::filesystem::path& localPath,
                                      const std::string& userAgent, uint32_t maxLength) {
  LastResponseStatus = 0;
  TFileReceiver receiver(*this, localPath, maxLength);
  const bool fetched = Http->Get(url, userAgent, receiver);
  const bool opened = receiver.Close();
  if (!fetched || !opened || receiver.Received != receiver.Length) return 0;
  receiver.Keep();
  return receiver.Length;
}

void TUpdaterThread::Report(const char* text) {
  StatusText = text;
  NotifyStatus();
}

void TUpdaterThread::NotifyUpdating() {
  Observer.Post([&observer = Observer] {
    observer.UpdateStatus(TextUpdating);
    observer.StartTimer();
  });
}

void TUpdaterThread::NotifyStatus() {
  Observer.Post([&observer = Observer, text = StatusText] { observer.UpdateRecoveryStatus(text); });
}

void TUpdaterThread::NotifyProgress() {
  // One call queued at a time, carrying the latest figure: a large file arrives in
  // thousands of pieces, and a slow window needs only the last of them.
  {
    std::lock_guard guard(Shared->Lock);
    Shared->Progress = Progress;
    if (Shared->ProgressPending) return;
    Shared->ProgressPending = true;
  }
  Observer.Post([shared = Shared, &observer = Observer] {
    long double progress = 0;
    {
      std::lock_guard guard(shared->Lock);
      progress = shared->Progress;
      shared->ProgressPending = false;
    }
    observer.SetProgress(progress);
  });
}

void TUpdaterThread::NotifyDone() {
  Observer.Post([&observer = Observer] {
    observer.StopTimer();
    observer.UpdateStatus(TextCompleted);
  });
}

void TUpdaterThread::NotifyTerminate() {
  Observer.Post([&observer = Observer] { observer.TerminateApp(); });
}

std::string BuiltInUpdateHost() { return FENNOLUX_VENDOR_HOST; }

bool IsPlainHost(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view(".-:[]").find(c) != std::string_view::npos;
  });
}

bool IsNewerVersion(std::string_view candidate, std::string_view running) {
  const auto newParts = VersionParts(candidate);
  if (!newParts) return false;
  const auto oldParts = VersionParts(running);
  // A program that does not know its own version has nothing to fall back from.
  if (!oldParts) return true;
  for (size_t i = 0; i < std::max(newParts->size(), oldParts->size()); ++i) {
    // A missing part counts as 0: "1.4" is "1.4.0.0".
    const std::string_view a = i < newParts->size() ? (*newParts)[i] : std::string_view();
    const std::string_view b = i < oldParts->size() ? (*oldParts)[i] : std::string_view();
    // Without leading zeros the longer number is the larger; as text, so no part overflows.
    if (a.size() != b.size()) return a.size() > b.size();
    if (a != b) return a > b;
  }
  return false;
}

std::optional<TMinisignKey> BuiltInUpdateKey() { return ParseMinisignKey(FENNOLUX_UPDATE_PUBLIC_KEY); }

}  // namespace fennolux
