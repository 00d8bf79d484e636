// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/IniDocument.h"

namespace fennolux {

/// The [strings] section of one language pack: English wording -> wording in the pack's
/// language. Immutable once built, so any number of threads may read one at a time.
class TStringTable {
 public:
  /// An empty table: every wording comes back unchanged.
  TStringTable() = default;
  /// The entries in pack order; of two entries with one name (without regard to letter
  /// case) the first counts.
  explicit TStringTable(std::vector<TIniEntry> entries);

  /// The value of the first entry named `english` (without regard to letter case), which
  /// may be empty; nothing when the table has no such entry.
  std::optional<std::u16string_view> Find(std::u16string_view english) const;

  /// What the user reads for `english`: the entry's value when there is one (an empty value
  /// gives an empty text). Otherwise, when `english` is a wording whose "%1" was already
  /// filled in (a failure reason with the OS's words in it), the translated wording with the
  /// same filling; otherwise `english` itself.
  std::u16string Translate(std::u16string_view english) const;

  const std::vector<TIniEntry>& Entries() const { return Items; }
  bool Empty() const { return Items.empty(); }

 private:
  std::vector<TIniEntry> Items;
};

/// The string table in force, shared by the window and the threads that hand it wordings.
/// The window replaces it whole when the user picks another language while a worker may
/// be translating: a reader takes the current table under a short lock and keeps it alive
/// by its shared pointer, so it never sees a table half replaced. Any thread.
class TLanguageStrings {
 public:
  TLanguageStrings() : Table(std::make_shared<const TStringTable>()) {}

  /// Puts `table` in force; readers that already hold the old one finish with it.
  void Replace(TStringTable table);
  /// The table in force (never null).
  std::shared_ptr<const TStringTable> Current() const;
  /// Current()->Translate(english).
  std::u16string Translate(std::u16string_view english) const;

 private:
  mutable std::mutex Lock;
  std::shared_ptr<const TStringTable> Table;
};

}  // namespace fennolux
