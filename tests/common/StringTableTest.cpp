// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/StringTable.h"

namespace fennolux {
namespace {

TStringTable GermanTable() {
  return TStringTable({{u"Cancel", u"Abbrechen"},
                       {u"CANCEL", u"second entry of the same name"},
                       {u"Estimating...", u""},
                       {u"Formula", u"a=b=c"},
                       {u"Reading the drive failed (%1). Check the drive.", u"Lesen fehlgeschlagen (%1). Prüfen."},
                       {u"%1 of the drive could not be read.", u"%1 des Laufwerks: nicht lesbar."},
                       {u"The output folder %1 does not exist.", u"Der Zielordner %1 fehlt."}});
}

TEST(StringTable, TranslatesByTheFirstEntryWithoutRegardToCaseAndFillsInWordingsAlreadyFilled) {
  const TStringTable table = GermanTable();
  struct TCase {
    std::u16string_view English;
    std::u16string_view Expected;
  };
  const TCase cases[] = {
      {u"Cancel", u"Abbrechen"},
      {u"cancel", u"Abbrechen"},          // the first of two equal names counts
      {u"Estimating...", u""},            // an empty value is a translation, not a miss
      {u"Formula", u"a=b=c"},
      {u"Not in the pack", u"Not in the pack"},
      {u"", u""},
      // The window is handed the finished English text; the translation gets the same filling.
      {u"Reading the drive failed (read: Input/output error). Check the drive.",
       u"Lesen fehlgeschlagen (read: Input/output error). Prüfen."},
      {u"12.0 MiB of the drive could not be read.", u"12.0 MiB des Laufwerks: nicht lesbar."},
      {u"The output folder /media/x does not exist.", u"Der Zielordner /media/x fehlt."},
      // The key itself, with its placeholder, is an ordinary entry.
      {u"The output folder %1 does not exist.", u"Der Zielordner %1 fehlt."},
      // Only the fixed text around the placeholder must agree; a different ending is a miss.
      {u"Reading the drive failed (x). Check the cable.", u"Reading the drive failed (x). Check the cable."},
      {u"Reading the drive failed (", u"Reading the drive failed ("},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(table.Translate(c.English), c.Expected) << std::string(c.English.begin(), c.English.end());
  }
  EXPECT_EQ(TStringTable().Translate(u"Cancel"), u"Cancel");
  EXPECT_FALSE(table.Find(u"Not in the pack").has_value());
  ASSERT_TRUE(table.Find(u"estimating...").has_value());
  EXPECT_TRUE(table.Find(u"estimating...")->empty());
}

// One thread switches the language in a loop while another translates, as the window and a
// worker do; under ThreadSanitizer a reader that saw a table half replaced is reported.
TEST(LanguageStrings, AReaderOnAnotherThreadSeesOneWholeTableOrTheOtherWhileTheyAreSwitched) {
  TLanguageStrings strings;
  const auto table = [](std::u16string cancel, std::u16string ready) {
    std::vector<TIniEntry> entries;
    for (int i = 0; i < 50; ++i) entries.push_back({u"filler " + std::u16string(1, char16_t(u'A' + i)), u"x"});
    entries.push_back({u"Cancel", std::move(cancel)});
    entries.push_back({u"Ready!", std::move(ready)});
    return TStringTable(std::move(entries));
  };
  std::atomic<bool> stop = false;
  std::atomic<int> mixed = 0;
  std::atomic<int> reads = 0;
  std::thread reader([&] {
    while (!stop) {
      // Both wordings from one snapshot must belong to one language.
      const auto current = strings.Current();
      const std::u16string cancel = current->Translate(u"Cancel");
      const std::u16string ready = current->Translate(u"ready!");
      const bool german = cancel == u"Abbrechen" && ready == u"Bereit";
      const bool japanese = cancel == u"キャンセル" && ready == u"準備完了";
      const bool none = cancel == u"Cancel" && ready == u"ready!";
      if (!german && !japanese && !none) ++mixed;
      // And the one-call form from any thread.
      const std::u16string single = strings.Translate(u"CANCEL");
      if (single != u"Abbrechen" && single != u"キャンセル" && single != u"CANCEL") ++mixed;
      ++reads;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    strings.Replace(i % 2 == 0 ? table(u"Abbrechen", u"Bereit") : table(u"キャンセル", u"準備完了"));
  }
  while (reads < 100) std::this_thread::yield();
  stop = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(strings.Translate(u"Cancel"), u"キャンセル");
}

}  // namespace
}  // namespace fennolux
