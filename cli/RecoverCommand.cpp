// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RecoverCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/RunSetup.h"
#include "cli/Console.h"
#include "cli/ConsoleObserver.h"
#include "cli/DrivesCommand.h"
#include "cli/ExifCommand.h"
#include "cli/VersionCommand.h"
#include "common/Format.h"
#include "common/OsError.h"
#include "common/Utf8Text.h"
#include "engine/Recovery.h"
#include "engine/RunChecks.h"
#include "platform/SystemActionsUnit.h"

namespace fennolux {
namespace {

// Printed on standard output for --help and on standard error when no arguments are given. The
// exit codes it lists are those of TExitCode.
const char* const HelpText = R"(fennolux-cli: get lost or deleted camera pictures back from a drive or disk image.

Usage:
  fennolux-cli recover SOURCE --output DIR [options]
  fennolux-cli exif [--json] FILE...
  fennolux-cli drives [--all] [--json]
  fennolux-cli version [--json] [--key NAME]... [FILE]
  fennolux-cli --help | --version

recover
  Reads SOURCE from its first byte to its last, finds every JPEG picture by its own
  structure whatever the file system says (deleted and formatted-over pictures too),
  and saves each one in DIR as 1.jpg, 2.jpg, ... SOURCE is never written to.

  SOURCE           a disk image file, or a device such as /dev/sdb or /dev/mmcblk0p1
                   (lsblk lists them; without sudo the desktop asks for the
                   administrator password to read a device)
  -o, --output DIR a folder on ANOTHER drive, made when missing (its parent must exist);
                   files already in it are kept, new pictures take the next free numbers,
                   and a picture a .jpg in it already holds byte for byte is not saved
                   again (so a stopped run can simply be started again)
  --only WHAT      keep only pictures whose EXIF names their origin: 'camera' (a camera
                   or phone maker), 'software' (an editing program), or 'camera,software'
                   (either); without it every picture is kept
  --report         also write DIR/report.xml in DFXML (the carving report forensic tools
                   read): each picture's name, size, place on SOURCE and SHA-256, how
                   the run ended and how far it searched, and the unreadable ranges
  --open           open DIR in the file manager when the run has completed
  --poweroff       power the computer off when the run has completed
  --block-size N   bytes per block, the step of the progress figure (default 52428800;
                   rounded down to whole sectors; a block is read in pieces of 8 MiB at most)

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

// The run that the signal handler stops. It is set only while Recover waits on a run and is null
// at every other time, so a signal outside a run only restores the default action.
TRecovery* InterruptRun = nullptr;

// Abort only asks the run to stop. The run then ends on its own, and Recover goes on to print the
// summary of what was saved so far.
extern "C" void OnInterrupt(int) {
  if (InterruptRun != nullptr) InterruptRun->Abort();
  // A second Ctrl-C should stop the program at once, whatever it is doing.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

// Prints the message through PrintableText, so an argument with control bytes cannot act on the
// terminal. It returns 2, which every caller passes straight on as the exit code.
int Usage(const std::string& message) {
  std::fprintf(stderr, "fennolux-cli: %s\nTry 'fennolux-cli --help' for more.\n", PrintableText(message).c_str());
  return ExitUsage;
}

// Filled by ParseRecover, then read by PrepareInputs and Recover. Source and Output are left empty
// until the arguments have been checked.
struct TRecoverOptions {
  std::string Source;
  std::string Output;                    ///< as given, for messages
  std::filesystem::path OutputFolder;    ///< the folder it names
  bool OpenWhenDone = false;
  bool PowerOffWhenDone = false;
  // Replaced only by a --block-size value that parsed and lies between 512 and 1073741824.
  int64_t BlockSize = DefaultBlockSizeLimit;
  // A bit set: --only camera,software gives both bits at once.
  uint8_t FilterMode = KeepEveryPicture;
  bool WriteReport = false;
  std::string CommandLine;  ///< as typed, for the report
};

// The engine's checks, with one thing the command line adds: a missing output folder is
// made, as other recovery tools do, when its parent passes every check itself (a folder
// made on the drive being rescued would already be a write to it). Returns the problem a
// user can fix before anything is read.
std::optional<std::string> PrepareInputs(const TRecoverOptions& options) {
  // The source access is worked out once, so the parent check and the recheck after the folder is
  // made judge the source the same way.
  TRunRequest request{options.Source, options.OutputFolder};
  const TSourceAccess access = SourceAccessOf(request);
  TInputCheck check = CheckRequest(request);
  // Only an output folder that does not exist is made; any other problem with it is reported as it
  // stands. When the parent is missing too, the first problem is kept, because the help says the
  // parent must exist.
  if (check.Problem == TInputProblem::OutputMissing && check.OsError == ENOENT) {
    std::filesystem::path folder = options.OutputFolder;
    if (!folder.has_filename()) folder = folder.parent_path();  // "out/" names "out"
    // A bare name such as "rescued" has no parent part, so it is checked against the current
    // folder ".".
    const std::filesystem::path parent = folder.has_parent_path() ? folder.parent_path() : ".";
    TInputCheck parentCheck = CheckRunInputs(options.Source, parent, access);
    if (parentCheck.Passed()) {
      std::error_code made;
      std::filesystem::create_directory(folder, made);
      // EEXIST is not a failure: the folder may have appeared between the check and
      // create_directory.
      if (made && made.value() != EEXIST) {
        return "The output folder " + options.Output + " could not be made (" + OsErrorText(made.value()) +
               "). Make it yourself, or pick a folder on another drive.";
      }
      std::fprintf(stderr, "Made the output folder %s\n", PrintableText(options.Output).c_str());
      // The new folder is checked again in full, so every other rule of the engine still applies
      // to it.
      check = CheckRunInputs(options.Source, options.OutputFolder, access);
    } else if (parentCheck.Problem == TInputProblem::OutputOnSource ||
               parentCheck.Problem == TInputProblem::OutputDriveUnknown) {
      // The user's own spelling of the folder is shown, not the parent's path, which the user
      // never typed.
      parentCheck.Path = options.Output;
      check = parentCheck;
    } else if (parentCheck.Problem != TInputProblem::OutputMissing) {
      check = parentCheck;  // the parent cannot take a new folder: say which and why
    }
  }
  if (!check.Passed()) return InputProblemMessage(check);
  return std::nullopt;
}

// printf into a string, for the summary's lines.
__attribute__((format(printf, 2, 3))) void AppendFormat(std::string& text, const char* format, ...) {
  // The first vsnprintf uses up args, so a copy is kept for the second call that writes the text.
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // A length of 0 (empty output) or a negative one (a format error) appends nothing.
  if (length > 0) {
    const size_t at = text.size();
    // One more byte holds the terminating NUL that vsnprintf writes; the next resize drops it
    // again.
    text.resize(at + static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data() + at, static_cast<size_t>(length) + 1, format, again);
    text.resize(at + static_cast<size_t>(length));
  }
  va_end(again);
}

}  // namespace

// Builds the summary line by line. Each optional line appears only when its count is nonzero or
// when a filter is set, so a plain run prints status, saved, searched, time and unreadable.
std::string RunSummaryText(const TRunReport& report, const std::string& outputFolder, uint8_t filterMode) {
  std::string text;
  const char* status = report.Outcome == TRunOutcome::Completed ? RunStatusText(TRunStatus::Completed)
                       : report.Outcome == TRunOutcome::Aborted ? "Stopped by the user"
                                                                 : RunStatusText(TRunStatus::Failed);
  AppendFormat(text, "%s\n", status);
  if (report.Outcome == TRunOutcome::Failed) {
    // Paths and the OS's words about them come from outside: printed, they must not act.
    AppendFormat(text, "  Reason:          %s\n", PrintableText(report.FailureReason).c_str());
  }
  AppendFormat(text, "  Pictures saved:  %u in %s\n", report.PicturesKept, PrintableText(outputFolder).c_str());
  // A picture recorded with more than one piece was joined from fragments; one piece means it was
  // stored in one run.
  const auto joined = std::count_if(report.SavedPictures.begin(), report.SavedPictures.end(),
                                    [](const TSavedPicture& picture) { return picture.Pieces.size() > 1; });
  if (joined > 0) {
    AppendFormat(text, "  Put together:    %u of them from pieces the card stored apart (--report lists the pieces)\n",
                 static_cast<unsigned>(joined));
  }
  if (report.PicturesAlreadyThere > 0) {
    AppendFormat(text, "  Already there:   %u (byte-identical to a picture already in the folder; not saved again)\n",
                 report.PicturesAlreadyThere);
  }
  if (filterMode != KeepEveryPicture) {
    AppendFormat(text, "  Left out:        %u (their EXIF names no %s)\n", report.PicturesLeftOut,
                 filterMode == KeepCameraPictures     ? "camera maker"
                 : filterMode == KeepSoftwarePictures ? "editing software"
                                                      : "camera maker or editing software");
  }
  // How far the search got, not how far reading ran ahead of it: a run that ended early
  // has looked at nothing past this byte.
  AppendFormat(text, "  Bytes searched:  %s of %s", FormatBytes(report.BytesSearched).c_str(),
               FormatBytes(report.VolumeSize).c_str());
  // Example: 2 GB searched of an 8 GB volume adds the byte offset at which the search stopped. A
  // full search adds nothing.
  if (report.BytesSearched < report.VolumeSize) {
    AppendFormat(text, " (the search ended at byte %llu)", static_cast<unsigned long long>(report.BytesSearched));
  }
  text += '\n';
  // Seconds first, as scripts read them; hours and minutes too once there are any.
  const std::string clock = report.ElapsedSeconds >= 60 ? " = " + FormatDuration(report.ElapsedSeconds) : "";
  AppendFormat(text, "  Time:            %.1f s%s (%.1f MB/s)\n", report.ElapsedSeconds, clock.c_str(),
               report.BytesPerSecond() / 1e6);
  if (report.UnreadableRanges.empty()) {
    text += "  Unreadable:      none\n";
    return text;
  }
  // Untried bytes are part of the unreadable total, so failed bytes are the total minus the
  // untried ones.
  const uint64_t untried = report.UntriedBytes();
  AppendFormat(text, "  Unreadable:      %s in %zu ranges (read as zeros", FormatBytes(report.UnreadableBytes()).c_str(),
               report.UnreadableRanges.size());
  if (untried > 0) {
    AppendFormat(text, "; %s failed, %s not tried", FormatBytes(report.UnreadableBytes() - untried).c_str(),
                 FormatBytes(untried).c_str());
  }
  text += "):\n";
  size_t shown = 0;
  for (const TUnreadableRange& range : report.UnreadableRanges) {
    // At most 20 ranges are listed. The 21st turn prints how many remain, for example 25 ranges
    // give "... and 5 more".
    if (++shown > 20) {
      AppendFormat(text, "    ... and %zu more\n", report.UnreadableRanges.size() - 20);
      break;
    }
    const std::string why = range.Kind == TUnreadableKind::NotTried ? "not tried" : OsErrorText(range.OsError);
    // The last byte is inclusive: a range at offset 4096 of length 512 prints as bytes 4096 to
    // 4607.
    AppendFormat(text, "    bytes %llu to %llu (%s): %s\n", static_cast<unsigned long long>(range.Offset),
                 static_cast<unsigned long long>(range.Offset + range.Length - 1), FormatBytes(range.Length).c_str(),
                 why.c_str());
  }
  if (untried > 0) {
    // The rescue probes a failing area in growing steps to spare the drive, and a second
    // run would step the same way: only a pass that reads every sector gets more.
    AppendFormat(text,
                 "  Not tried:       %s inside failing areas was stepped over to spare the drive and was\n"
                 "                   never read; it may still be readable. A slower pass that reads every\n"
                 "                   sector could get more back: copy the drive with GNU ddrescue (its\n"
                 "                   scraping reads every sector) and run fennolux-cli recover on the copy.\n",
                 FormatBytes(untried).c_str());
  }
  return text;
}

namespace {

// Any outcome other than Completed or Aborted, Failed included, gives exit code 1.
int ExitCodeOf(TRunOutcome outcome) {
  switch (outcome) {
    case TRunOutcome::Completed: return ExitCompleted;
    case TRunOutcome::Aborted: return ExitAborted;
    default: return ExitFailed;
  }
}

// Checks the inputs, runs the recovery on its own thread while the console shows progress, then
// prints the summary, writes the optional report and performs the end action, in that order.
int Recover(const TRecoverOptions& options) {
  // With SIGPIPE ignored for the whole run, a closed pipe on standard output makes the summary's
  // write fail with an error instead of killing the process. This is what lets the check after the
  // summary report it.
  TIgnoreBrokenPipe brokenPipe;
  if (auto problem = PrepareInputs(options)) {
    std::fprintf(stderr, "fennolux-cli: %s\n", PrintableText(*problem).c_str());
    // A problem found here stops the run before a single byte of the source is read.
    return ExitUsage;
  }
  TConsoleObserver observer(stderr, StandardErrorIsTerminal());
  TRecovery run(observer);
  TRunRequest request;
  request.Source = options.Source;
  request.OutputFolder = options.OutputFolder;
  request.BlockSizeLimit = options.BlockSize;
  request.FilterMode = options.FilterMode;
  request.RecordDigests = options.WriteReport;
  // A device the user may not open is asked of udisks2, which lets polkit ask for the password.
  TRecoverySettings settings = RunSettingsFor(request, run);
  // The start time is taken before the run starts and goes to the report.
  const auto started = std::chrono::system_clock::now();

  // The handler is installed only after InterruptRun points at the run, so a Ctrl-C always finds a
  // run to abort.
  InterruptRun = &run;
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  std::fprintf(stderr, "Reading %s, saving pictures into %s\n", PrintableText(options.Source).c_str(),
               PrintableText(options.Output).c_str());
  run.Start(std::move(settings));
  while (!run.WaitFor(std::chrono::milliseconds(250))) observer.Refresh(run.Snapshot());
  run.WaitFor();
  // The default actions return before InterruptRun is cleared, so a late signal cannot reach a run
  // that is no longer there.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  InterruptRun = nullptr;
  observer.Finish();

  // The run has told everything it had to tell; only now does the desktop act.
  const TRunReport& report = run.Report();
  std::fputs(RunSummaryText(report, options.Output, options.FilterMode).c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    // errno is saved at once, before the following calls can change it.
    const int error = errno;
    std::fprintf(stderr,
                 "fennolux-cli: the summary could not be written (%s). The run itself %s with %u pictures saved "
                 "in %s; run without a pipe on the output to read the summary.\n",
                 OsErrorText(error).c_str(),
                 report.Outcome == TRunOutcome::Completed ? "completed"
                 : report.Outcome == TRunOutcome::Aborted ? "was stopped"
                                                          : "failed",
                 report.PicturesKept, PrintableText(options.Output).c_str());
  }
  // A report of a run that never opened its source would list nothing worth keeping.
  if (options.WriteReport && report.VolumeSize != 0) {
    // A failed report is only a warning: the exit code still follows the run's outcome.
    try {
      const std::filesystem::path written = WriteRunReport(request, report, options.CommandLine, started);
      std::fprintf(stderr, "Report of the run: %s\n", PrintableText(written.string()).c_str());
    } catch (const std::system_error& error) {
      std::fprintf(stderr, "fennolux-cli: the report could not be written (%s). The pictures are saved.\n",
                   PrintableText(error.what()).c_str());
    }
  }
  TSystemActions system;
  // Runs after the summary and the report, so powering off cannot cut them short. Failures only
  // print advice and do not change the exit code.
  switch (PerformEndAction(report, options.PowerOffWhenDone, options.OpenWhenDone, options.OutputFolder, system)) {
    case TEndActionResult::PowerOffRefused:
      std::fprintf(stderr, "fennolux-cli: the computer could not be powered off (logind refused, or neither it nor "
                           "systemctl poweroff answered). "
                           "Power it off yourself.\n");
      break;
    case TEndActionResult::FolderNotOpened:
      std::fprintf(stderr, "fennolux-cli: no file manager could open %s (xdg-open failed). Open it yourself.\n",
                   PrintableText(options.Output).c_str());
      break;
    case TEndActionResult::NothingToDo:
    case TEndActionResult::Done: break;
  }
  return ExitCodeOf(report.Outcome);
}

// Reads the options in any order around the one SOURCE, then hands them to Recover. Any usage
// error returns 2 at once, and --help returns 0 without running anything.
int ParseRecover(const std::vector<std::string>& args) {
  TRecoverOptions options;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the value from "--name=value", or else consumes the next argument by moving i past it.
    // It gives nullopt when the option is the last argument.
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
      options.OutputFolder = PathFromArgument(*v);
    } else if (arg == "--block-size" || arg.rfind("--block-size=", 0) == 0) {
      auto v = value("--block-size");
      char* end = nullptr;
      // base 10 and the whole text must be digits: "4k" stops end at 'k' and is refused.
      const long long size = v ? std::strtoll(v->c_str(), &end, 10) : 0;
      if (!v || end == v->c_str() || *end != '\0' || size < 512 || size > 1024LL * 1024 * 1024) {
        return Usage("--block-size needs a number of bytes from 512 to 1073741824");
      }
      options.BlockSize = size;
    } else if (arg == "--only" || arg.rfind("--only=", 0) == 0) {
      auto v = value("--only");
      // A missing value is nullopt, which equals none of these texts and so ends in the usage
      // message.
      if (v == "camera") {
        options.FilterMode = KeepCameraPictures;
      } else if (v == "software") {
        options.FilterMode = KeepSoftwarePictures;
      } else if (v == "camera,software" || v == "software,camera") {
        options.FilterMode = KeepCameraPictures | KeepSoftwarePictures;
      } else {
        return Usage("--only takes camera, software or camera,software");
      }
    } else if (arg == "--report") {
      options.WriteReport = true;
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
  // The arguments are joined with single spaces and without quoting; it is only text for the
  // report.
  options.CommandLine = "fennolux-cli recover";
  for (const std::string& arg : args) options.CommandLine += " " + arg;
  return Recover(options);
}

}  // namespace

// argv[0] is skipped, the first remaining argument picks the command, and the rest go to it.
int RunCommandLine(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Running with no arguments prints the help as well, but on standard error with exit code 2,
  // because no command was given.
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
  if (command == "drives") return RunDrivesCommand(args);
  if (command == "version") return RunVersionCommand(args);
  return Usage("unknown command " + command);
}

}  // namespace fennolux
