// SPDX-License-Identifier: GPL-3.0-or-later
#include "updater/UpdateFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "common/FileHandle.h"
#include "common/OsError.h"
#include "common/SystemFolders.h"
#include "updater/UpdaterThreadUnit.h"

extern char** environ;

namespace fennolux {

// A file of that name is replaced: the old one goes first, so a link planted under the
// name is removed rather than followed.
int CreateReplacing(const std::filesystem::path& path, unsigned mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) ThrowLastOsError(("unlink " + path.string()).c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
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

std::filesystem::path MakePrivateFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) ThrowLastOsError("mkdtemp");
  return pattern;
}

int64_t CurrentProcessId() { return ::getpid(); }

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
