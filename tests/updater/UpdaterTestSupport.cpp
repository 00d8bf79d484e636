// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/updater/UpdaterTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

// environ is passed to posix_spawn, so each child starts with the test's own environment.
extern char** environ;

namespace fennolux::test {
namespace {

// arguments is taken by value because argv points into its strings, which must live until
// posix_spawn returns. posix_spawn does not search PATH, so arguments[0] must be a full path.
pid_t Spawn(std::vector<std::string> arguments, int outputFd) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With outputFd at 0 or above, the child's standard output becomes that descriptor. With -1, the
  // child shares the test's standard output.
  if (outputFd >= 0) posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  pid_t child = -1;
  const int result = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) throw std::runtime_error("posix_spawn " + arguments[0]);
  return child;
}

// waitpid is retried when a signal interrupts it. Any other error, or a child ended by a signal,
// gives -1.
int Reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TTempFolder::TTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fennolux-updater-XXXXXX").string();
  // mkdtemp writes the created folder's name over the XXXXXX in pattern, in place.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  Path = pattern;
}

TTempFolder::~TTempFolder() {
  std::error_code ignored;
  // Removal errors go into ignored, so the destructor never throws.
  std::filesystem::remove_all(Path, ignored);
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  // The temporary stream is closed at the end of the statement, so the file is complete when
  // WriteFile returns. trunc drops any earlier content.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no fixed order. Sorting makes the result comparable with a
  // literal vector.
  std::sort(names.begin(), names.end());
  return names;
}

unsigned ModeBits(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  // The mask keeps the permission bits together with setuid, setgid and sticky. A path that stat
  // cannot read gives 0.
  return info.st_mode & 07777;
}

std::string RunShell(const std::string& command) {
  int pipeFds[2];
  // O_CLOEXEC keeps both pipe ends out of the child. The exception is the write end, which dup2
  // puts on the child's standard output.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t child = Spawn({"/bin/sh", "-c", command}, pipeFds[1]);
  ::close(pipeFds[1]);
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Read returns 0 only once every write end is closed. That is why the parent closed its own
    // copy right after spawning.
    if (got <= 0) break;
    output.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipeFds[0]);
  // The child is reaped only after its output has been read to the end, so a child blocked on a
  // full pipe cannot stall the wait.
  Reap(child);
  return output;
}

// RunScript blocks until the script ends. A script ended by a signal gives -1.
int RunScript(const std::filesystem::path& script) { return Reap(Spawn({"/bin/sh", script.string()}, -1)); }

// The sleep process lives far longer than any test, so only Stop or the destructor ends it.
TStandIn::TStandIn() { Id = Spawn({"/bin/sleep", "600"}, -1); }

TStandIn::~TStandIn() { Stop(); }

void TStandIn::Stop() {
  // Stop sets Id to -1, so a second Stop, or the destructor after a Stop, does nothing.
  if (Id <= 0) return;
  ::kill(Id, SIGTERM);
  Reap(Id);
  Id = -1;
}

void TRecordingObserver::Post(std::function<void()> call) {
  std::lock_guard guard(Lock);
  // Posted calls run on the calling thread under Lock. Events, TimerOn and Progress are read
  // without the lock, once Execute or WaitFor has returned.
  call();
}

std::string TRecordingObserver::LastStatus() const {
  for (auto event = Events.rbegin(); event != Events.rend(); ++event) {
    // substr(8) drops the eight characters of "status: " and returns the text after them.
    if (event->starts_with("status: ")) return event->substr(8);
  }
  return {};
}

bool TRecordingObserver::Saw(const std::string& event) const {
  return std::find(Events.begin(), Events.end(), event) != Events.end();
}

}  // namespace fennolux::test
