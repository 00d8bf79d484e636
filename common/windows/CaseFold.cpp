// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/CaseFold.h"

#include <windows.h>

namespace fennolux {

char16_t SimpleLowerCase(char16_t unit) {
  // The invariant locale's tables: the same answer whatever the user's language.
  wchar_t in = static_cast<wchar_t>(unit);
  wchar_t out = in;
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, &in, 1, &out, 1, nullptr, nullptr, 0) != 1) return unit;
  return static_cast<char16_t>(out);
}

}  // namespace fennolux
