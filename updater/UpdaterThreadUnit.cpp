// SPDX-License-Identifier: GPL-3.0-or-later
#include "updater/UpdaterThreadUnit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "common/FileHandle.h"
#include "common/IniDocument.h"
#include "common/OsError.h"
#include "common/SystemFolders.h"

extern char** environ;

namespace fennolux {
namespace {

// A file of that name is replaced: the old one goes first, so a link planted under the
// name is removed rather than followed.
int CreateReplacing(const std::filesystem::path& path, mode_t mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) ThrowLastOsError(("unlink " + path.string()).c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) ThrowLastOsError(("open " + path.string()).c_str());
  return fd;
}

void WriteAll(int fd, std::span<const uint8_t> bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) ThrowLastOsError(("write " + path.string()).c_str());
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
}

void RemoveQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The downloaded file gets the permission bits of the file it will replace, so an
// executable stays one; a new file is executable only when it is to be started.
void TakeModeBits(const std::filesystem::path& download, const std::filesystem::path& installed, bool run) {
  struct stat old {};
  mode_t mode = 0;
  if (::stat(installed.c_str(), &old) == 0) {
    mode = old.st_mode & 0777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = (run ? 0777 : 0666) & ~mask;
  }
  if (::chmod(download.c_str(), mode) != 0) ThrowLastOsError(("chmod " + download.string()).c_str());
}

// A private folder for the version file of a program that may not write beside itself.
class TTempFolder {
 public:
  TTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fennolux-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ThrowLastOsError("mkdtemp");
    Path = pattern;
  }
  ~TTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  std::filesystem::path Path;
};

}  // namespace

/// Streams one response into its file for DownloadFile.
class TUpdaterThread::TFileReceiver final : public IHttpReceiver {
 public:
  TFileReceiver(TUpdaterThread& thread, const std::filesystem::path& path) : Thread(thread), Path(path) {}
  ~TFileReceiver() override {
    if (Fd >= 0) ::close(Fd);
  }

  bool Begin(long status, int64_t contentLength) override {
    Thread.LastResponseStatus = status;
    if (status != 200 || contentLength <= 0 || contentLength > UINT32_MAX) return false;
    Length = static_cast<uint32_t>(contentLength);
    Thread.PercentPerByte = 100.0L / Length;
    Thread.Progress += Thread.PercentPerByte;
    Thread.NotifyProgress();
    Fd = CreateReplacing(Path, 0666);
    return true;
  }

  bool Receive(std::span<const uint8_t> piece) override {
    // More than announced is as wrong as less; the file never holds more than the length.
    if (piece.size() > Length - Received) return false;
    WriteAll(Fd, piece, Path);
    Received += static_cast<uint32_t>(piece.size());
    Thread.Progress += piece.size() * Thread.PercentPerByte;
    Thread.NotifyProgress();
    return true;
  }

  bool StopRequested() const override { return Thread.TerminateRequested.load(); }

  /// Closes the file; true when it was open and closed cleanly.
  bool Close() {
    if (Fd < 0) return false;
    const int result = ::close(Fd);
    Fd = -1;
    if (result != 0) ThrowLastOsError(("close " + Path.string()).c_str());
    return true;
  }

  uint32_t Length = 0;
  uint32_t Received = 0;

 private:
  TUpdaterThread& Thread;
  const std::filesystem::path& Path;
  int Fd = -1;
};

TUpdaterThread::TUpdaterThread(IUpdaterObserver& observer)
    : Host(BuiltInUpdateHost()), TrustedKey(BuiltInUpdateKey()), ProgramId(::getpid()), Observer(observer) {}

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

  if (DownloadFile("http://" + Host + VersionFilePath, versionFile, UserAgent) == 0) {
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
  if (!updatable) {
    // The package manager brings the new version; this copy only says there is one.
    Outcome = TUpdateOutcome::UpdateAvailable;
    NotifyDone();
    Report(TextAvailable);
    return;
  }
  Install();
}

void TUpdaterThread::Install() {
  // Nothing is fetched, let alone installed, on the strength of a version text the
  // publisher did not sign.
  if (!Signed("http://" + Host + VersionFilePath, ProgramFolder / "version.txt")) return;
  const std::filesystem::path listFile = ProgramFolder / "update.ini";
  if (DownloadFile("http://" + Host + UpdateListPath, listFile, UserAgent) == 0) {
    Abandon(TextNoInternet, TUpdateOutcome::NoConnection);
    return;
  }
  // The list says which signed file goes under which name and which one is started: a list
  // changed on the way could swap them, so it must be the publisher's as well.
  if (!Signed("http://" + Host + UpdateListPath, listFile)) return;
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
    // on the way could have changed it.
    if (!Signed(file.RemoteFile, download)) return;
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

bool TUpdaterThread::Signed(const std::string& url, const std::filesystem::path& download) {
  std::filesystem::path signature = download;
  signature += ".minisig";
  Downloads.push_back(signature);
  if (DownloadFile(url + ".minisig", signature, UserAgent) == 0) {
    // A server that answered without the signature is a signature failure; no answer at
    // all is the network's.
    if (LastResponseStatus != 0 && !TerminateRequested) {
      Abandon(TextBadSignature, TUpdateOutcome::BadSignature);
    } else {
      Abandon(TextNoInternet, TUpdateOutcome::NoConnection);
    }
    return false;
  }
  const TSignatureCheck check = TrustedKey ? VerifyMinisign(download, ReadTextFile(signature), *TrustedKey)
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
                                      const std::string& userAgent) {
  LastResponseStatus = 0;
  TFileReceiver receiver(*this, localPath);
  const bool fetched = Http->Get(url, userAgent, receiver);
  const bool opened = receiver.Close();
  return fetched && opened && receiver.Received == receiver.Length ? receiver.Length : 0;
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

std::optional<TMinisignKey> BuiltInUpdateKey() { return ParseMinisignKey(FENNOLUX_UPDATE_PUBLIC_KEY); }

bool ProgramFolderUpdatable(const std::filesystem::path& folder) {
  return !folder.empty() && !IsSystemFolder(folder) && ::access(folder.c_str(), W_OK) == 0;
}

std::string ReadTextFile(const std::filesystem::path& path) {
  TFileHandle handle(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (handle.Fd < 0) ThrowLastOsError(("open " + path.string()).c_str());
  std::string text;
  ReadChunks(handle.Fd, path, [&text](std::span<const uint8_t> chunk) { text.append(chunk.begin(), chunk.end()); });
  return text;
}

bool StartDetachedScript(const std::filesystem::path& script) {
  char shell[] = "/bin/sh";
  std::string scriptArgument = script.string();
  char* const argv[] = {shell, scriptArgument.data(), nullptr};
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return false;
  TFileHandle nullHandle(devNull);

  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // Only async-signal-safe calls from here to exec: the program has other threads.
    // A session of its own, and a grandchild that init adopts, so the script neither
    // dies with the program's terminal nor waits as a zombie of the program.
    if (::setsid() < 0) ::_exit(127);
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 127 : 0);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGTERM}) ::signal(sig, SIG_DFL);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    ::close_range(3, UINT_MAX, 0);
    ::execve(shell, argv, environ);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return errno == ECHILD;  // children reaped by the system: it ran
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace fennolux
