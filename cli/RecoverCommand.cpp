// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RecoverCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/ConsoleObserver.h"
#include "cli/ExifCommand.h"
#include "common/OsError.h"
#include "engine/RecoveryThreadUnit.h"
#include "platform/DriveUnit.h"
#include "platform/SystemActionsUnit.h"

namespace fennolux {
namespace {

const char* const HelpText = R"(fennolux-cli: get lost or deleted camera pictures back from a drive or disk image.

Usage:
  fennolux-cli recover SOURCE --output DIR [options]
  fennolux-cli exif [--json] FILE...
  fennolux-cli --help | --version

recover
  Reads SOURCE from its first byte to its last, finds every JPEG picture by its own
  structure whatever the file system says (deleted and formatted-over pictures too),
  and saves each one in DIR as 1.jpg, 2.jpg, ... SOURCE is never written to.

  SOURCE           a disk image file, or a device such as /dev/sdb or /dev/mmcblk0p1
                   (lsblk lists them; reading a device usually needs sudo)
  -o, --output DIR an existing folder on ANOTHER drive; files already in it are kept,
                   new pictures take the next free numbers
  --only WHAT      keep only pictures whose EXIF names their origin: 'camera' (a camera
                   or phone maker), 'software' (an editing program), or 'camera,software'
                   (either); without it every picture is kept
  --open           open DIR in the file manager when the run has completed
  --poweroff       power the computer off when the run has completed
  --block-size N   bytes per read (default 52428800; rounded down to whole sectors)

  Press Ctrl-C to stop; the pictures saved so far stay. Press it twice to quit at once.

exif
  Shows what --only sees in each picture: the EXIF sections and their faults, and the
  camera maker (Make) and Software of the main image. --json prints one line per file.

Exit status: 0 completed, 1 failed, 2 bad usage, 130 stopped by the user.

Examples:
  fennolux-cli recover card.img --output ~/rescued
  sudo fennolux-cli recover /dev/mmcblk0 -o /home/me/rescued --open
  fennolux-cli recover card.img -o ~/rescued --only camera
  fennolux-cli exif ~/rescued/12.jpg
  sudo dd if=/dev/sdb of=card.img bs=4M conv=noerror,sync && fennolux-cli recover card.img -o out
)";

std::atomic<bool>* InterruptFlag = nullptr;

extern "C" void OnInterrupt(int) {
  if (InterruptFlag != nullptr) InterruptFlag->store(true);
  // A second Ctrl-C should stop the program at once, whatever it is doing.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "fennolux-cli: %s\nTry 'fennolux-cli --help' for more.\n", message.c_str());
  return ExitUsage;
}

struct TRecoverOptions {
  std::string Source;
  std::string Output;
  bool OpenWhenDone = false;
  bool PowerOffWhenDone = false;
  int64_t BlockSize = DefaultBlockSizeLimit;
  uint8_t FilterMode = KeepEveryPicture;
};

// Problems a user can fix before anything is read, each with what to do about it.
std::optional<std::string> CheckArguments(const TRecoverOptions& options) {
  struct stat info {};
  if (::stat(options.Source.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      return "no such file or device: " + options.Source +
             "\nGive the path of a disk image, or of a device such as /dev/sdb (lsblk lists them).";
    }
    if (errno == EACCES) {
      return "cannot reach " + options.Source + ": " + OsErrorText(errno) + "\nRun the command with sudo.";
    }
    return "cannot use " + options.Source + ": " + OsErrorText(errno);
  }
  if (S_ISDIR(info.st_mode)) {
    return options.Source + " is a folder. Give a disk image file or a device such as /dev/sdb.";
  }
  if (::access(options.Source.c_str(), R_OK) != 0) {
    return "cannot read " + options.Source + ": " + OsErrorText(errno) +
           (errno == EACCES ? "\nReading a drive needs root: run the command with sudo." : "");
  }
  struct stat folder {};
  if (::stat(options.Output.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    return "the output folder " + options.Output + " does not exist.\nCreate it first (mkdir -p " +
           options.Output + "), on another drive than the one you rescue.";
  }
  if (::access(options.Output.c_str(), W_OK | X_OK) != 0) {
    return "cannot write into " + options.Output + ": " + OsErrorText(errno) + "\nPick a folder you can write to.";
  }
  if (OutputIsOnSource(options.Source, options.Output)) {
    return "the output folder " + options.Output + " is on " + options.Source +
           ", the drive being rescued.\nSaving there would overwrite the very pictures you want back: "
           "pick a folder on another drive.";
  }
  return std::nullopt;
}

void PrintSummary(const TRecoveryThread& run, const TRecoverOptions& options, double seconds) {
  const char* status = run.Outcome == TRunOutcome::Completed ? "Recovery completed"
                       : run.Outcome == TRunOutcome::Aborted ? "Stopped by the user"
                                                              : "Recovery failed";
  std::printf("%s\n", status);
  if (run.Outcome == TRunOutcome::Failed) std::printf("  Reason:          %s\n", run.FailureReason.c_str());
  std::printf("  Pictures saved:  %u in %s\n", run.RestoredCount, options.Output.c_str());
  const uint64_t scanned = run.BytesScanned.load();
  std::printf("  Bytes scanned:   %s of %s\n", FormatBytes(scanned).c_str(), FormatBytes(run.VolumeSize).c_str());
  std::printf("  Time:            %.1f s (%.1f MB/s)\n", seconds, seconds > 0 ? scanned / seconds / 1e6 : 0.0);
  if (run.UnreadableRanges.empty()) {
    std::printf("  Unreadable:      none\n");
  } else {
    uint64_t total = 0;
    for (const TUnreadableRange& range : run.UnreadableRanges) total += range.Length;
    std::printf("  Unreadable:      %s in %zu ranges (read as zeros):\n", FormatBytes(total).c_str(),
                run.UnreadableRanges.size());
    size_t shown = 0;
    for (const TUnreadableRange& range : run.UnreadableRanges) {
      if (++shown > 20) {
        std::printf("    ... and %zu more\n", run.UnreadableRanges.size() - 20);
        break;
      }
      std::printf("    bytes %llu to %llu (%s): %s\n", static_cast<unsigned long long>(range.Offset),
                  static_cast<unsigned long long>(range.Offset + range.Length - 1),
                  FormatBytes(range.Length).c_str(), OsErrorText(range.OsError).c_str());
    }
  }
  std::fflush(stdout);
}

int Recover(const TRecoverOptions& options) {
  if (auto problem = CheckArguments(options)) {
    std::fprintf(stderr, "fennolux-cli: %s\n", problem->c_str());
    return ExitUsage;
  }
  TConsoleObserver observer(stderr, ::isatty(STDERR_FILENO) == 1);
  TSystemActions system;
  TRecoveryThread run(observer, system);
  run.SourceDrive = options.Source;
  run.OutputFolder = options.Output;
  run.BlockSizeLimit = options.BlockSize;
  run.FilterMode = options.FilterMode;
  run.ShutdownWhenDone = options.PowerOffWhenDone;
  run.OpenFolderWhenDone = options.OpenWhenDone;

  InterruptFlag = &run.AbortRequested;
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  std::fprintf(stderr, "Reading %s, saving pictures into %s\n", options.Source.c_str(), options.Output.c_str());
  std::mutex doneLock;
  std::condition_variable doneChanged;
  bool done = false;
  std::thread worker([&] {
    run.Execute();
    std::lock_guard guard(doneLock);
    done = true;
    doneChanged.notify_all();
  });
  {
    std::unique_lock guard(doneLock);
    while (!doneChanged.wait_for(guard, std::chrono::milliseconds(250), [&] { return done; })) {
      guard.unlock();
      observer.Refresh(run);
      guard.lock();
    }
  }
  worker.join();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  InterruptFlag = nullptr;
  observer.Finish();

  PrintSummary(run, options, observer.ElapsedSeconds());
  switch (run.Outcome) {
    case TRunOutcome::Completed: return ExitCompleted;
    case TRunOutcome::Aborted: return ExitAborted;
    default: return ExitFailed;
  }
}

int ParseRecover(const std::vector<std::string>& args) {
  TRecoverOptions options;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&](const char* name) -> std::optional<std::string> {
      const std::string prefix = std::string(name) + "=";
      if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    if (arg == "-o" || arg == "--output" || arg.rfind("--output=", 0) == 0) {
      auto v = value("--output");
      if (!v || v->empty()) return Usage("--output needs a folder");
      options.Output = *v;
    } else if (arg == "--block-size" || arg.rfind("--block-size=", 0) == 0) {
      auto v = value("--block-size");
      char* end = nullptr;
      const long long size = v ? std::strtoll(v->c_str(), &end, 10) : 0;
      if (!v || end == v->c_str() || *end != '\0' || size < 512 || size > 1024LL * 1024 * 1024) {
        return Usage("--block-size needs a number of bytes from 512 to 1073741824");
      }
      options.BlockSize = size;
    } else if (arg == "--only" || arg.rfind("--only=", 0) == 0) {
      auto v = value("--only");
      if (v == "camera") {
        options.FilterMode = KeepCameraPictures;
      } else if (v == "software") {
        options.FilterMode = KeepSoftwarePictures;
      } else if (v == "camera,software" || v == "software,camera") {
        options.FilterMode = KeepCameraPictures | KeepSoftwarePictures;
      } else {
        return Usage("--only takes camera, software or camera,software");
      }
    } else if (arg == "--open") {
      options.OpenWhenDone = true;
    } else if (arg == "--poweroff") {
      options.PowerOffWhenDone = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(HelpText, stdout);
      return ExitCompleted;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) return Usage("recover needs a SOURCE: a disk image or a device such as /dev/sdb");
  if (positional.size() > 1) return Usage("recover takes one SOURCE, got " + std::to_string(positional.size()));
  if (options.Output.empty()) return Usage("recover needs --output DIR: the folder for the pictures");
  options.Source = positional[0];
  return Recover(options);
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(HelpText, stderr);
    return ExitUsage;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(HelpText, stdout);
    return ExitCompleted;
  }
  if (command == "--version") {
    std::printf("fennolux-cli %s\n", FENNOLUX_VERSION);
    return ExitCompleted;
  }
  if (command == "recover") return ParseRecover(args);
  if (command == "exif") return RunExifCommand(args);
  return Usage("unknown command " + command);
}

}  // namespace fennolux
