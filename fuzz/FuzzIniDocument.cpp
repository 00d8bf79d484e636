// SPDX-License-Identifier: GPL-3.0-or-later
// Reads arbitrary bytes as an INI document (a settings file edited by hand, a language
// pack, an update list from the network) and checks the promises the document makes:
// what it writes reads back as itself, every entry it lists is found by its name, and a
// written value reads back and survives a save while nothing else changes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/IniDocument.h"

namespace {

using namespace fennolux;

void Check(bool promise) {
  if (!promise) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIniDocument document;
  document.LoadFromBytes(std::span<const uint8_t>(data, size));

  for (const std::u16string& section : document.SectionNames()) {
    Check(document.SectionExists(section));
    const std::vector<TIniEntry> entries = document.ReadSection(section);
    for (size_t i = 0; i < entries.size(); ++i) {
      // The first entry of a name is the one a lookup finds.
      bool earlier = false;
      for (size_t j = 0; j < i && !earlier; ++j) earlier = IniNamesEqual(entries[j].Name, entries[i].Name);
      if (!earlier) Check(document.ReadString(section, entries[i].Name, u"\uFFFF-missing") == entries[i].Value);
      // A box is checked exactly when the value is an integer other than 0.
      Check(document.ReadBool(section, entries[i].Name, false) == (document.ReadInteger(section, entries[i].Name, 0) != 0));
    }
  }

  const std::vector<uint8_t> saved = document.SaveToBytes();
  TIniDocument reread;
  reread.LoadFromBytes(saved);
  Check(reread.Encoding() == document.Encoding());
  Check(reread.SectionNames() == document.SectionNames());
  Check(reread.SaveToBytes() == saved);

  // The settings' own writes: one into a section the file may already hold, one new.
  reread.WriteBool(u"MAIN", u"chkCam", true);
  reread.WriteString(u"main", u"Language", u"GERMAN");
  reread.WriteString(u"fuzz-new-section", u"key", u"value");
  TIniDocument written;
  written.LoadFromBytes(reread.SaveToBytes());
  Check(written.ReadBool(u"main", u"CHKCAM", false));
  Check(written.ReadString(u"Main", u"language") == u"GERMAN");
  Check(written.ReadString(u"fuzz-new-section", u"key") == u"value");
  for (const std::u16string& section : document.SectionNames()) {
    if (IniNamesEqual(section, u"main") || IniNamesEqual(section, u"fuzz-new-section")) continue;
    Check(written.ReadSection(section) == document.ReadSection(section));
  }
  return 0;
}
