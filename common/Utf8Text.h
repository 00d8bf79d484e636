// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string_view>

namespace fennolux {

/// Length in bytes (1 to 4) of the well-formed UTF-8 character `text` starts with, or 0
/// when it starts with none: an empty text, a stray continuation byte, an overlong form,
/// a surrogate, a value above U+10FFFF or a sequence cut off. File names on Linux are any
/// bytes but NUL and '/', so every text escaper that takes one checks it with this.
size_t Utf8CharLength(std::string_view text);

}  // namespace fennolux
