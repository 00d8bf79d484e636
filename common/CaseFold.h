// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace fennolux {

/// The simple lower case of a character of the Basic Multilingual Plane, by the system's
/// Unicode tables and independent of the locale the program has set; the character itself
/// where it has none, or where its lower case lies outside the plane. Any thread.
char16_t SimpleLowerCase(char16_t unit);

}  // namespace fennolux
