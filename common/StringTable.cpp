// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/StringTable.h"

#include <utility>

namespace fennolux {
namespace {

constexpr std::u16string_view Placeholder = u"%1";

std::u16string FillPlaceholder(std::u16string_view wording, std::u16string_view value) {
  std::u16string text;
  size_t from = 0;
  for (size_t at = wording.find(Placeholder); at != std::u16string_view::npos; at = wording.find(Placeholder, from)) {
    text.append(wording.substr(from, at - from));
    text.append(value);
    from = at + Placeholder.size();
  }
  text.append(wording.substr(from));
  return text;
}

}  // namespace

TStringTable::TStringTable(std::vector<TIniEntry> entries) : Items(std::move(entries)) {}

std::optional<std::u16string_view> TStringTable::Find(std::u16string_view english) const {
  for (const TIniEntry& entry : Items) {
    if (IniNamesEqual(entry.Name, english)) return std::u16string_view(entry.Value);
  }
  return std::nullopt;
}

std::u16string TStringTable::Translate(std::u16string_view english) const {
  if (const auto value = Find(english)) return std::u16string(*value);
  // Failure reasons reach the window with the OS's words already in place of "%1"; the
  // wording around them still tells which entry they came from. Of two wordings that both
  // fit, the one with more fixed text is the more specific.
  const TIniEntry* best = nullptr;
  std::u16string_view filling;
  size_t bestFixed = 0;
  for (const TIniEntry& entry : Items) {
    const std::u16string_view name = entry.Name;
    const size_t at = name.find(Placeholder);
    if (at == std::u16string_view::npos || name.find(Placeholder, at + 1) != std::u16string_view::npos) continue;
    const std::u16string_view prefix = name.substr(0, at);
    const std::u16string_view suffix = name.substr(at + Placeholder.size());
    if (english.size() < prefix.size() || english.size() - prefix.size() < suffix.size()) continue;
    if (!english.starts_with(prefix) || !english.ends_with(suffix)) continue;
    const size_t fixed = prefix.size() + suffix.size();
    if (best == nullptr || fixed > bestFixed) {
      best = &entry;
      bestFixed = fixed;
      filling = english.substr(prefix.size(), english.size() - fixed);
    }
  }
  if (best != nullptr) return FillPlaceholder(best->Value, filling);
  return std::u16string(english);
}

void TLanguageStrings::Replace(TStringTable table) {
  // Built outside the lock; the old table is released outside it too, by `old`.
  auto fresh = std::make_shared<const TStringTable>(std::move(table));
  std::shared_ptr<const TStringTable> old;
  {
    std::lock_guard guard(Lock);
    old = std::exchange(Table, std::move(fresh));
  }
}

std::shared_ptr<const TStringTable> TLanguageStrings::Current() const {
  std::lock_guard guard(Lock);
  return Table;
}

std::u16string TLanguageStrings::Translate(std::u16string_view english) const { return Current()->Translate(english); }

}  // namespace fennolux
