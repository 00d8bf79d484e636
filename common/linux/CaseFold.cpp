// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/CaseFold.h"

#include <locale.h>
#include <wctype.h>

namespace fennolux {
namespace {

// glibc's Unicode tables; the C.UTF-8 locale is always there on Debian, and holding our
// own locale object keeps the result independent of whatever locale the program has set.
locale_t FoldingLocale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

char16_t SimpleLowerCase(char16_t unit) {
  const locale_t locale = FoldingLocale();
  if (locale == static_cast<locale_t>(nullptr)) return unit;
  const wint_t lower = ::towlower_l(unit, locale);
  // A BMP letter whose lower case lies outside the BMP does not exist; stay safe anyway.
  return lower <= 0xFFFF ? static_cast<char16_t>(lower) : unit;
}

}  // namespace fennolux
