// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/Format.h"
#include "engine/UnreadableRange.h"
#include "metadata/ExifDate.h"

namespace fennolux {

/// How a run ended, for the front end's exit code, summary and end action.
enum class TRunOutcome { Running, Completed, Aborted, Failed };

/// What the status line of a run says. Front ends switch on this, never on the text.
enum class TRunStatus { Recovering, Completed, Aborted, Failed };

/// The English wording of a status ("Recovering...", "Recovery completed", "Operation
/// aborted.", "Recovery failed"); it doubles as the translation key.
const char* RunStatusText(TRunStatus status);

/// One picture the run saved.
struct TSavedPicture {
  std::string FileName;       ///< name inside the output folder, such as "12.jpg"
  uint64_t SourceOffset = 0;  ///< byte offset of its first byte on the source
  uint64_t Length = 0;        ///< bytes of the file
  std::string Sha256Hex;      ///< 64 lowercase hex digits, when the run was asked to record them
  /// When it was taken, as its EXIF says (ExifPictureDate); also the file's modification
  /// time. None when the picture names no valid date: the file keeps its time of saving.
  std::optional<TExifDateTime> Date;
  /// Leading bytes of the file that are not the source's: 2 when the start marker was
  /// written over other bytes (a picture found by its second segment), else 0. The rest,
  /// from this offset on, is copied from SourceOffset + WrittenBytes.
  uint32_t WrittenBytes = 0;
};

/// Everything a front end needs to tell the user how a run went. A plain value: it stays
/// valid after the run object is gone.
struct TRunReport {
  TRunOutcome Outcome = TRunOutcome::Running;
  uint32_t PicturesKept = 0;
  /// Pictures found whose EXIF did not name the origin the filter asked for.
  uint32_t PicturesLeftOut = 0;
  /// Pictures found that a file in the output folder already held, byte for byte, when
  /// the run started (an earlier run's); not saved again.
  uint32_t PicturesAlreadyThere = 0;
  /// How far the carver's requests reached, carves looking ahead included (once the last
  /// read of the source is in, that is all of it): the figure for read rates, not for how
  /// far the run got, which is BytesSearched.
  uint64_t BytesScanned = 0;
  /// How far the search got: every byte before it was judged as a possible picture start.
  /// The source's size after a completed run; after a stop or failure, where it ended.
  uint64_t BytesSearched = 0;
  /// The source's exact size in bytes, not rounded to whole sectors; 0 when it never opened.
  uint64_t VolumeSize = 0;
  /// In order; Failed and NotTried ranges are listed apart, never merged.
  std::vector<TUnreadableRange> UnreadableRanges;
  double ElapsedSeconds = 0;
  std::string FailureReason;  ///< what went wrong and what to do, when Outcome is Failed
  std::vector<TSavedPicture> SavedPictures;

  /// Bytes that read as zeros, of both kinds.
  uint64_t UnreadableBytes() const;
  /// Of those, the bytes never read (NotTried): what a slower pass could still get.
  uint64_t UntriedBytes() const;
  /// Average read rate over the whole run; 0 when no time has passed.
  double BytesPerSecond() const;
};

/// How far a run is, readable from any thread while it goes on.
struct TProgressSnapshot {
  /// Advances within blocks as the carver gets through the bytes, at least once a second
  /// while the source gives 64 KiB a second or more: the read-ahead thread asks for no more
  /// than the source gives in about a quarter of a second (TReadPacer: 64 KiB to 8 MiB a
  /// read) and the carver takes each piece as it comes. It stands still while one read
  /// takes longer: a bad area's rescue (BlockReader) hands on nothing of its 16 MiB until
  /// all of it has been read, retried and scraped.
  uint64_t BytesScanned = 0;
  /// How far the search has got (TRunReport::BytesSearched): it lags BytesScanned by the
  /// carve under way and stands still while one goes on, at most a picture's size.
  uint64_t BytesSearched = 0;
  uint64_t VolumeSize = 0;    ///< exact bytes; 0 until the source is open
  uint32_t PicturesKept = 0;
  uint32_t PicturesLeftOut = 0;       ///< as in TRunReport
  uint32_t PicturesAlreadyThere = 0;  ///< as in TRunReport
  double ElapsedSeconds = 0;
  long double Progress = 0;   ///< percent by whole blocks read, as the progress notification gives it

  /// Average read rate so far; 0 before any byte or any time.
  double BytesPerSecond() const;
  /// Time left at the rate so far; none while nothing is known yet (no byte read, no size).
  std::optional<double> SecondsLeft() const;
};

/// What a front end may ask of the desktop once a run has finished.
enum class TEndAction { None, PowerOff, OpenFolder };

/// The one rule for the end of a run, for every front end: power off only after a
/// completed run and only when asked; otherwise open the output folder when asked, after
/// a completed or failed run whose pictures are in it (saved, or already there).
/// Never anything after a cancel, nor for a folder without the run's pictures.
TEndAction EndActionAfter(const TRunReport& report, bool powerOffWanted, bool openFolderWanted);

/// Which side of the run an OS error came from: reading the source or saving to the output.
enum class TFailureSide { Source, Output };

/// The failure reason a user reads: what happened, the OS's words in brackets, and what to
/// do ("The drive was removed while it was being read (read: No such device). Put it back
/// and start again; the pictures saved so far are kept.").
/// The wording is in the language `translate` gives (English when empty).
std::string RunFailureText(TFailureSide side, const std::system_error& error, const TTranslate& translate = {});
/// The same for an error that is not an OS error (memory, or a fault of the program).
std::string RunFailureText(const std::exception& error, const TTranslate& translate = {});

/// Failure wordings with "%1" for the OS's words; each doubles as a translation key.
struct TRunFailureWordings {
  static constexpr const char* DriveRemoved =
      "The drive was removed while it was being read (%1). Put it back and start again; "
      "the pictures saved so far are kept.";
  static constexpr const char* DriveUnreadable =
      "The drive stopped answering while it was being read (%1). Check its cable or card "
      "reader and start again; the pictures saved so far are kept.";
  static constexpr const char* ReadFailed =
      "Reading the drive failed (%1). Check the drive and start again; the pictures saved so "
      "far are kept.";
  static constexpr const char* OutputFull =
      "The output drive is full (%1). Free some space there or pick a folder on another "
      "drive, then start again; the pictures saved so far are kept.";
  static constexpr const char* OutputDenied =
      "The output folder may not be written to (%1). Pick a folder you can write to and "
      "start again; the pictures saved so far are kept.";
  static constexpr const char* OutputReadOnly =
      "The output drive is read-only (%1). Pick a folder on a drive you can write to and "
      "start again; the pictures saved so far are kept.";
  static constexpr const char* OutputGone =
      "The output folder is no longer there (%1). Create it again or pick another folder, "
      "then start again; the pictures saved so far are kept.";
  static constexpr const char* OutputRemoved =
      "The output drive was removed (%1). Put it back or pick a folder on another drive, "
      "then start again; the pictures saved so far are kept.";
  static constexpr const char* OutputWriteFailed =
      "A picture could not be saved (%1). Check the output drive or pick a folder on another "
      "drive, then start again; the pictures saved so far are kept.";
  static constexpr const char* OutOfMemory =
      "The computer ran out of memory (%1). Close other programs and start again; the "
      "pictures saved so far are kept.";
  static constexpr const char* Unexpected =
      "The run stopped on an unexpected error (%1). Start again; if it happens again, please "
      "report it. The pictures saved so far are kept.";
};

}  // namespace fennolux
