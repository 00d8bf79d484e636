// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the real pictures of the shared corpus and compares what our reader finds in IFD0
// with the Make and Software columns of its CORPUS.tsv.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "metadata/ExifData.h"
#include "metadata/ExifOrigin.h"
#include "metadata/LocaleText.h"
#include "tests/support/CorpusFiles.h"

namespace fennolux {
namespace {

namespace fs = std::filesystem;

struct TCorpusRow {
  std::string Path;
  std::string First4;
  std::string Make;
  std::string Software;
};

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

std::vector<TCorpusRow> ReadCorpusList(const fs::path& file) {
  std::ifstream in(file);
  std::vector<TCorpusRow> rows;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    auto fields = SplitTabs(line);
    fields.resize(std::max<size_t>(fields.size(), 5));
    rows.push_back({fields[0], fields[2], fields[3], fields[4]});
  }
  return rows;
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return std::string(text);
}

// Shows zero bytes and other control characters so a report line says what is really there.
std::string Visible(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20) {
      static constexpr char Hex[] = "0123456789ABCDEF";
      out += "\\x";
      out += Hex[c >> 4];
      out += Hex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// What one picture's load gave for one field, and what the list says.
struct TFieldReading {
  std::string Listed;    // the list's column, trimmed
  std::string Ours;      // our trimmed ValueText, empty when the tag is missing or invalid
  std::string Error;     // what LoadFromJpeg raised, if anything
  const TExifTag* Tag;   // our tag, or nullptr
};

// Why the list and our reader may differ. The list was made with exiftool's JSON output; each
// rule names the design rule (or the list's own flaw) behind a difference and checks, on the
// picture at hand, that this cause is really present. A difference no rule explains fails.
struct TKnownDifference {
  const char* Name;
  bool (*Applies)(const TFieldReading&);
};

bool IsDecimalNumber(const std::string& text) {
  if (text.empty()) return false;
  size_t used = 0;
  try {
    std::stod(text, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == text.size();
}

const TKnownDifference KnownDifferences[] = {
    // LoadFromJpeg loads the first EXIF block as soon as the marker walk hands it over, and
    // the walk goes on to the end of the header; in a copy cut off after the EXIF block it
    // runs out of bytes and raises "Stream read error", while the sections keep IFD0. exiftool
    // rejects such a file as a whole ("JPEG format error"), so the list holds nothing.
    {"picture cut off after its EXIF block",
     [](const TFieldReading& r) { return r.Error == "Stream read error" && r.Listed.empty() && !r.Ours.empty(); }},
    // ValueText drops the last byte of an ASCII value whatever it holds; a value written
    // without its terminating zero loses its last character. exiftool keeps it.
    {"ASCII value without terminating zero",
     [](const TFieldReading& r) {
       return r.Tag != nullptr && r.Tag->DataType() == TiffType::ASCII && !r.Tag->Data().empty() &&
              r.Tag->Data().back() != 0 && r.Listed == r.Ours + static_cast<char>(r.Tag->Data().back());
     }},
    // Not ours: exiftool -j prints a text such as "1.00" as a bare JSON number, which the
    // list's maker read back as the number 1.0. The bytes hold "1.00".
    {"list turned a numeric text into a number",
     [](const TFieldReading& r) {
       return IsDecimalNumber(r.Listed) && IsDecimalNumber(r.Ours) && std::stod(r.Listed) == std::stod(r.Ours);
     }},
};

TEST(Corpus, MakeAndSoftwareAgreeWithTheList) {
  const fs::path folder = test::CorpusFolder();
  const fs::path list = folder / "CORPUS.tsv";
  if (!fs::exists(list)) GTEST_SKIP() << "no picture corpus at " << folder << " (set FENNOLUX_CORPUS_DIR)";

  int pictures = 0;
  int errors = 0;
  std::map<std::string, int> agree;
  std::map<std::string, std::map<std::string, int>> explained;
  std::ostringstream report;
  for (const TCorpusRow& row : ReadCorpusList(list)) {
    if (row.First4.rfind("ffd8", 0) != 0) continue;  // not a JPEG
    ++pictures;
    const auto picture = test::ReadWholeFile(folder / row.Path);
    ASSERT_FALSE(picture.empty()) << row.Path;
    TExifData exif;
    std::string error;
    try {
      exif.LoadFromJpeg(picture);
    } catch (const std::runtime_error& e) {
      error = e.what();
      ++errors;
    }
    const std::pair<std::string, std::string> fields[] = {{"make", row.Make}, {"software", row.Software}};
    for (const auto& [field, listed] : fields) {
      TExifTag* tag = exif.SectionOf(TExifSectionKind::MainImage).FindTag(field == "make" ? ExifTagId::Make : ExifTagId::Software);
      const bool usable = tag != nullptr && tag->HeaderValid();
      const TFieldReading reading{Trimmed(listed), usable ? EncodeUtf8(TrimText(tag->ValueText())) : std::string(), error,
                                  usable ? tag : nullptr};
      if (reading.Ours == reading.Listed) {
        ++agree[field];
        continue;
      }
      const std::string line = row.Path + " " + field + ": list \"" + Visible(reading.Listed) + "\", ours \"" +
                               Visible(reading.Ours) + "\"" + (error.empty() ? "" : " (load raised: " + error + ")");
      const auto rule = std::find_if(std::begin(KnownDifferences), std::end(KnownDifferences),
                                     [&](const TKnownDifference& k) { return k.Applies(reading); });
      if (rule == std::end(KnownDifferences)) {
        ADD_FAILURE() << line;
        continue;
      }
      ++explained[field][rule->Name];
      report << "  " << line << " -- " << rule->Name << "\n";
    }
  }

  std::cout << "Corpus: " << pictures << " JPEGs, " << errors << " loads raised an error\n";
  for (const char* field : {"make", "software"}) {
    std::cout << "  " << field << ": " << agree[field] << " agree";
    for (const auto& [name, count] : explained[field]) std::cout << "; " << count << " differ: " << name;
    std::cout << "\n";
  }
  std::cout << report.str();
}

}  // namespace
}  // namespace fennolux
