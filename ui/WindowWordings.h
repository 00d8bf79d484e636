// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>
#include <vector>

namespace fennolux {

/// Every English wording the window puts through TranslateText, taken from the constants
/// the code passes (so a pack's [strings] key can be checked against what is really asked
/// for). Each language pack holds exactly these keys in [strings].
const std::vector<std::string_view>& WindowWordings();

}  // namespace fennolux
