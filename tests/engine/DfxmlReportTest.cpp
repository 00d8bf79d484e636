// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Sha256.h"
#include "engine/DfxmlReport.h"

namespace fennolux {
namespace {

namespace fs = std::filesystem;

// Reads a report back with python3's XML parser (expat: strict about well-formedness,
// encoding and characters XML cannot hold) and prints what it found, one record a line,
// texts as the hex of their UTF-8 bytes.
constexpr const char* ReadBack = R"(import sys, xml.etree.ElementTree as ET
ns = {"d": "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML",
      "dc": "http://purl.org/dc/elements/1.1/", "f": "urn:fennolux:dfxml:1"}
root = ET.parse(sys.argv[1]).getroot()
h = lambda text: text.encode("utf-8").hex()
print("root", root.tag, root.get("version"), root.find("d:metadata/dc:type", ns).text)
print("creator", root.find("d:creator/d:program", ns).text,
      root.find("d:creator/d:execution_environment/d:start_time", ns).text)
print("source", h(root.find("d:source/d:image_filename", ns).text), root.find("d:source/d:image_size", ns).text)
for fo in root.findall("d:fileobject", ns):
    runs = fo.findall("d:byte_runs/d:byte_run", ns)
    print("file", h(fo.find("d:filename", ns).text), fo.find("d:filesize", ns).text, len(runs),
          *[v for r in runs for v in (r.get("offset"), r.get("img_offset"), r.get("len"))],
          fo.find("d:hashdigest[@type='sha256']", ns).text)
    for joined in fo.findall("f:reassembled", ns):
        print("reassembled", joined.get("pieces"))
    for written in fo.findall("f:written_run", ns):
        print("written", written.get("offset"), written.get("len"), written.get("img_offset"), written.get("bytes"))
outcome = root.find("f:outcome", ns)
print("outcome", outcome.text, h(outcome.get("reason") or ""), root.find("f:bytes_searched", ns).text)
for run in root.findall("f:unreadable_ranges/f:byte_run", ns):
    print("unreadable", run.get("img_offset"), run.get("len"), run.get("kind"), run.get("errno"), run.get("error"))
)";

// Turns each byte into two lowercase hex digits, the same form Python's bytes.hex() prints in the
// read-back script, so expected texts can be written as the raw bytes the report should hold. The
// cast to unsigned char keeps bytes above 0x7F from printing as negative values.
std::string Hex(std::string_view text) {
  std::string hex;
  char digits[3];
  for (const char c : text) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    hex += digits;
  }
  return hex;
}

// Runs a shell command and returns its output one entry per line, with the newline dropped.
// Because the commands end in 2>&1, a Python traceback lands in the lines too, so a failing
// comparison shows why. A non-zero exit status adds a last line that no expected line matches, and
// a pipe that fails to open gives no lines at all.
std::vector<std::string> Lines(const std::string& command) {
  std::vector<std::string> lines;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  if (::pclose(pipe) != 0) lines.push_back("(python3 failed)");
  return lines;
}

TEST(DfxmlReport, ReadsBackWithEveryValueWhateverBytesTheNamesHold) {
  if (std::system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "needs python3 (scripts/install-deps.sh)";
  // The process id in the name keeps test processes that run at the same time apart. Removing the
  // folder first clears whatever an earlier process with the same id left behind.
  const fs::path folder = fs::temp_directory_path() / ("fennolux-dfxml-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::vector<uint8_t> first(1000, 0xAB);
  const std::vector<uint8_t> second(5, 0x01);

  TDfxmlRun run;
  run.SourceName = "/media/card \xE9t\xE9 <&>\"'\t\n\x01.img";  // Latin-1 bytes, markup, controls
  // 64 GiB is 68719476736 bytes, past 32 bits, so the size has to come back in full.
  run.SourceSize = 64ull << 30;
  run.StartTime = std::chrono::system_clock::from_time_t(1'700'000'000);
  // The third was found by its second segment: its first two bytes are the start marker
  // the program wrote, not the source's.
  run.Pictures = {{"1.jpg", 4096, first.size(), Sha256Hex(first), std::nullopt},
                  {"2 caf\xC3\xA9 \xF0\x9F\x93\xB7\xFF.jpg", 1ull << 40, second.size(), Sha256Hex(second), std::nullopt},
                  {"3.jpg", 70'000, first.size(), Sha256Hex(first), std::nullopt, 2},
                  // Put back together from two pieces, with another file's clusters between.
                  {"4.jpg", 8192, first.size(), Sha256Hex(first), std::nullopt, 0, {{8192, 600}, {20480, 400}}}};
  // Each range is offset, length and errno, with an optional kind. EIO and ENODEV read back as
  // failed, with their number and text. The NotTried range with errno 0 reads back with neither an
  // errno nor an error attribute, which the script prints as None None.
  run.UnreadableRanges = {{512, 1024, EIO}, {1536, 4096, 0, TUnreadableKind::NotTried}, {1ull << 33, 65536, ENODEV}};
  run.Outcome = TRunOutcome::Completed;
  run.BytesSearched = run.SourceSize;

  const fs::path report = WriteDfxmlReport(folder, run);
  EXPECT_EQ(report, folder / "report.xml");
  // A second run into the same folder keeps the first report.
  EXPECT_EQ(WriteDfxmlReport(folder, run), folder / "report-2.xml");
  std::ofstream(folder / "read-back.py") << ReadBack;
  const std::vector<std::string> got =
      Lines("python3 " + (folder / "read-back.py").string() + " " + report.string() + " 2>&1");
  // Removed before the comparison, so a failing expectation leaves nothing in the temporary
  // folder.
  fs::remove_all(folder);

  // Worked through the third picture: it lies at 70000 and was found two bytes in. Its single run
  // therefore starts at file offset 2 and image offset 70002 and is 998 bytes long, and a written
  // run records the two bytes FFD8 supplied at file offset 0 for image offset 70000. The fourth
  // has runs of 600 at 8192 and 400 at 20480, which add up to its filesize of 1000. Name bytes
  // that XML cannot hold as they stand come back as other characters, while markup, tab and
  // newline come back unchanged.
  const std::vector<std::string> expected = {
      "root {http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML}dfxml 1.2.0 Carve Report",
      "creator fennolux 2023-11-14T22:13:20Z",
      "source " + Hex("/media/card \xC3\xA9t\xC3\xA9 <&>\"'\t\n\xEF\xBF\xBD.img") + " 68719476736",
      "file " + Hex("1.jpg") + " 1000 1 0 4096 1000 " + Sha256Hex(first),
      "file " + Hex("2 caf\xC3\xA9 \xF0\x9F\x93\xB7\xC3\xBF.jpg") + " 5 1 0 1099511627776 5 " + Sha256Hex(second),
      "file " + Hex("3.jpg") + " 1000 1 2 70002 998 " + Sha256Hex(first),
      "written 0 2 70000 FFD8",
      "file " + Hex("4.jpg") + " 1000 2 0 8192 600 600 20480 400 " + Sha256Hex(first),
      "reassembled 2",
      "outcome completed  68719476736",
      "unreadable 512 1024 failed 5 Input/output error",
      "unreadable 1536 4096 not_tried None None",
      "unreadable 8589934592 65536 failed 19 No such device",
  };
  EXPECT_EQ(got, expected);
}

TEST(DfxmlReport, AStoppedOrFailedRunSaysSoAndHowFarItSearched) {
  // Without it a report of a run stopped early reads like a complete one that found nothing
  // after the point where it stopped.
  if (std::system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "needs python3 (scripts/install-deps.sh)";
  const fs::path folder = fs::temp_directory_path() / ("fennolux-dfxml-end-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "read-back.py") << ReadBack;
  // Each case pairs an outcome and the reason passed in with the outcome line the script should
  // print. A completed run with no reason gives an empty hex text, hence the two spaces. An
  // aborted run with no reason still reads back with a reason text that the writer supplies
  // itself.
  struct TCase {
    TRunOutcome Outcome;
    const char* Reason;
    uint64_t Searched;
    std::string Expected;
  } cases[] = {
      {TRunOutcome::Completed, "", 100'573, "outcome completed  100573"},
      {TRunOutcome::Aborted, "", 917'504, "outcome stopped " + Hex("Stopped by the user.") + " 917504"},
      {TRunOutcome::Failed, "The output drive is full (write: No space left on device). Free <some> space.", 4096,
       "outcome failed " + Hex("The output drive is full (write: No space left on device). Free <some> space.") +
           " 4096"},
  };
  for (const TCase& c : cases) {
    TDfxmlRun run;
    run.SourceName = "card.img";
    run.SourceSize = 100'573;
    run.Outcome = c.Outcome;
    run.FailureReason = c.Reason;
    run.BytesSearched = c.Searched;
    const fs::path report = folder / "report.xml";
    // Deleting the previous case's report keeps the name at report.xml; otherwise the writer would
    // pick report-2.xml and the assert below would stop the test.
    fs::remove(report);
    ASSERT_EQ(WriteDfxmlReport(folder, run), report);
    const std::vector<std::string> got =
        Lines("python3 " + (folder / "read-back.py").string() + " " + report.string() + " 2>&1");
    // With no pictures and no unreadable ranges, the script prints exactly four lines: root,
    // creator, source and outcome. On any other count the last line is shown, which holds Python's
    // error if the script failed.
    ASSERT_EQ(got.size(), 4u) << (got.empty() ? "" : got.back());
    EXPECT_EQ(got[2], "source " + Hex("card.img") + " 100573");
    EXPECT_EQ(got[3], c.Expected);
  }
  fs::remove_all(folder);
}

TEST(DfxmlReport, APictureWithADateHasItsMtimeWithoutAZoneWhereDfxmlPutsIt) {
  if (std::system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "needs python3 (scripts/install-deps.sh)";
  const fs::path folder = fs::temp_directory_path() / ("fennolux-dfxml-mtime-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  // Each fileobject's children in order, and the mtime's text and precision.
  std::ofstream(folder / "read-back.py") << R"(import sys, xml.etree.ElementTree as ET
d = "{http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML}"
for fo in ET.parse(sys.argv[1]).getroot().iter(d + "fileobject"):
    mtime = fo.find(d + "mtime")
    print(" ".join(child.tag.replace(d, "") for child in fo),
          "-" if mtime is None else mtime.text + " prec=" + mtime.get("prec"))
)";
  TDfxmlRun run;
  run.SourceName = "card.img";
  // The first picture has a date and the second has none, so the order of children is checked both
  // with and without an mtime element.
  run.Pictures = {{"1.jpg", 0, 10, std::string(64, 'a'), TExifDateTime{2019, 7, 4, 9, 5, 3}},
                  {"2.jpg", 10, 10, std::string(64, 'b'), std::nullopt}};
  const fs::path report = WriteDfxmlReport(folder, run);
  const std::vector<std::string> got =
      Lines("python3 " + (folder / "read-back.py").string() + " " + report.string() + " 2>&1");
  // The mtime expected below has each date and time field padded to two digits, no zone suffix and
  // a prec attribute of 1. The picture without a date has no mtime element, which the script
  // prints as a dash.
  fs::remove_all(folder);
  // The schema's order: filename, filesize, mtime, byte_runs, hashdigest.
  EXPECT_EQ(got, (std::vector<std::string>{"filename filesize mtime byte_runs hashdigest 2019-07-04T09:05:03 prec=1",
                                           "filename filesize byte_runs hashdigest -"}));
}

}  // namespace
}  // namespace fennolux
