// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/DfxmlReport.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <span>
#include <string_view>
#include <vector>

#include "common/NewFile.h"
#include "common/OsError.h"
#include "common/Sha256.h"
#include "common/Utf8Text.h"
#include "engine/RunEnvironment.h"

namespace fennolux {
namespace {

std::string XmlText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = Utf8CharLength(text.substr(i));
    char reference[16];
    if (length == 0) {
      std::snprintf(reference, sizeof reference, "&#x%02X;", c);
      out += reference;
      ++i;
      continue;
    }
    if (length == 1) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Written as references so that neither attribute nor line-end normalisation
        // changes them when the report is read.
        case '\t': out += "&#x9;"; break;
        case '\n': out += "&#xA;"; break;
        case '\r': out += "&#xD;"; break;
        default: out += c < 0x20 ? "\xEF\xBF\xBD" : std::string(1, static_cast<char>(c));
      }
    } else if (text.substr(i, length) == "\xEF\xBF\xBE" || text.substr(i, length) == "\xEF\xBF\xBF") {
      out += "\xEF\xBF\xBD";  // U+FFFE and U+FFFF are no XML characters either
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

class TXmlWriter {
 public:
  void Line(int depth, std::string_view markup) {
    Text.append(2 * static_cast<size_t>(depth), ' ');
    Text += markup;
    Text += '\n';
  }
  // <name>text</name>, the text escaped.
  void Element(int depth, std::string_view name, std::string_view text) {
    Line(depth, "<" + std::string(name) + ">" + XmlText(text) + "</" + std::string(name) + ">");
  }
  std::string Text;
};

}  // namespace

std::string DfxmlReportText(const TDfxmlRun& run) {
  TXmlWriter xml;
  xml.Line(0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  xml.Line(0, "<dfxml xmlns=\"http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML\"");
  xml.Line(0, "       xmlns:dc=\"http://purl.org/dc/elements/1.1/\"");
  xml.Line(0, "       xmlns:fennolux=\"urn:fennolux:dfxml:1\"");
  xml.Line(0, "       version=\"1.2.0\">");
  xml.Line(1, "<metadata>");
  xml.Element(2, "dc:type", "Carve Report");
  xml.Line(1, "</metadata>");

  xml.Line(1, "<creator version=\"1.0\">");
  xml.Element(2, "program", "fennolux");
  xml.Element(2, "version", FENNOLUX_VERSION);
  xml.Line(2, "<build_environment>");
  xml.Element(3, "compiler", "GCC " __VERSION__);
  const TDigestLibrary digests = Sha256Library();
  xml.Line(3, "<library name=\"" + XmlText(digests.Name) + "\" version=\"" + XmlText(digests.Version) + "\"/>");
  xml.Line(2, "</build_environment>");
  xml.Line(2, "<execution_environment>");
  const TExecutionEnvironment environment = ThisExecutionEnvironment();
  if (const auto& system = environment.System) {
    xml.Element(3, "os_sysname", system->Name);
    xml.Element(3, "os_release", system->Release);
    xml.Element(3, "os_version", system->Version);
    xml.Element(3, "host", system->Host);
    xml.Element(3, "arch", system->Machine);
  }
  if (!run.CommandLine.empty()) xml.Element(3, "command_line", run.CommandLine);
  xml.Element(3, "uid", environment.UserId);
  if (!environment.UserName.empty()) xml.Element(3, "username", environment.UserName);
  xml.Element(3, "start_time", UtcTimeText(run.StartTime));
  xml.Line(2, "</execution_environment>");
  xml.Line(1, "</creator>");

  xml.Line(1, "<source>");
  xml.Element(2, "image_filename", run.SourceName);
  xml.Element(2, "image_size", std::to_string(run.SourceSize));
  xml.Line(1, "</source>");

  for (const TSavedPicture& picture : run.Pictures) {
    xml.Line(1, "<fileobject>");
    xml.Element(2, "filename", picture.FileName);
    xml.Element(2, "filesize", std::to_string(picture.Length));
    // The camera's wall clock, so no zone (xs:dateTime allows none); EXIF counts whole seconds.
    if (picture.Date) xml.Line(2, "<mtime prec=\"1\">" + IsoDateTimeText(*picture.Date) + "</mtime>");
    // The byte run claims only what was copied from the source. Bytes the program wrote
    // itself (a start marker put over the source's own two bytes) are no run of the
    // source: DFXML's fill runs hold one repeated byte, so they get an element of our own.
    const uint64_t written = std::min<uint64_t>(picture.WrittenBytes, picture.Length);
    // A picture put back together from pieces has a run for each, in the file's order.
    std::vector<TByteRun> runs = picture.Pieces;
    if (runs.empty()) runs.push_back({static_cast<int64_t>(picture.SourceOffset), static_cast<int64_t>(picture.Length)});
    xml.Line(2, "<byte_runs>");
    uint64_t fileOffset = 0;
    for (const TByteRun& run : runs) {
      const uint64_t skip = fileOffset == 0 ? written : 0;
      xml.Line(3, "<byte_run offset=\"" + std::to_string(fileOffset + skip) + "\" img_offset=\"" +
                      std::to_string(static_cast<uint64_t>(run.Offset) + skip) + "\" len=\"" +
                      std::to_string(static_cast<uint64_t>(run.Length) - skip) + "\"/>");
      fileOffset += static_cast<uint64_t>(run.Length);
    }
    xml.Line(2, "</byte_runs>");
    // Runs of a file may lie anywhere in DFXML; that these were found apart and put back
    // together by the program, rather than read from a file system, is said here.
    if (picture.Pieces.size() > 1) {
      xml.Line(2, "<fennolux:reassembled pieces=\"" + std::to_string(picture.Pieces.size()) + "\"/>");
    }
    if (written != 0) {
      xml.Line(2, "<fennolux:written_run offset=\"0\" len=\"" + std::to_string(written) +
                      "\" img_offset=\"" + std::to_string(picture.SourceOffset) + "\" bytes=\"FFD8\"/>");
    }
    xml.Line(2, "<hashdigest type=\"sha256\">" + XmlText(picture.Sha256Hex) + "</hashdigest>");
    xml.Line(1, "</fileobject>");
  }

  // DFXML has no element for how a run ended nor for parts of the source that could not be
  // read (fiwalk and PhotoRec record neither). They go into elements of our own namespace,
  // after everything DFXML defines, where readers that know only DFXML pass over them.
  // Without the outcome a stopped run's report would read as a complete one that found
  // nothing past the point where it stopped.
  const char* outcome = "running";
  std::string reason;
  switch (run.Outcome) {
    case TRunOutcome::Running: break;
    case TRunOutcome::Completed: outcome = "completed"; break;
    case TRunOutcome::Aborted: outcome = "stopped"; reason = "Stopped by the user."; break;
    case TRunOutcome::Failed: outcome = "failed"; reason = run.FailureReason; break;
  }
  xml.Line(1, "<fennolux:outcome" + (reason.empty() ? std::string() : " reason=\"" + XmlText(reason) + "\"") + ">" +
                  outcome + "</fennolux:outcome>");
  xml.Element(1, "fennolux:bytes_searched", std::to_string(run.BytesSearched));
  // Each range is a byte_run of DFXML's form (img_offset, len) with its kind: failed (with
  // the errno of its last failed read) or not_tried (never read; a slower pass may get it).
  xml.Line(1, "<fennolux:unreadable_ranges count=\"" + std::to_string(run.UnreadableRanges.size()) + "\">");
  for (const TUnreadableRange& range : run.UnreadableRanges) {
    std::string line = "<fennolux:byte_run img_offset=\"" + std::to_string(range.Offset) + "\" len=\"" +
                       std::to_string(range.Length) + "\"";
    if (range.Kind == TUnreadableKind::NotTried) {
      line += " kind=\"not_tried\"/>";
    } else {
      line += " kind=\"failed\" errno=\"" + std::to_string(range.OsError) + "\" error=\"" +
              XmlText(OsErrorText(range.OsError)) + "\"/>";
    }
    xml.Line(2, line);
  }
  xml.Line(1, "</fennolux:unreadable_ranges>");
  xml.Line(0, "</dfxml>");
  return std::move(xml.Text);
}

std::filesystem::path WriteDfxmlReport(const std::filesystem::path& folder, const TDfxmlRun& run) {
  const std::string text = DfxmlReportText(run);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  for (int number = 1;; ++number) {
    const std::filesystem::path path =
        folder / (number == 1 ? std::string("report.xml") : "report-" + std::to_string(number) + ".xml");
    if (WriteNewFile(path, bytes)) return path;
  }
}

}  // namespace fennolux
