// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

namespace fennolux {

/// The largest picture a run saves, in bytes: a start that grows past it is no picture.
inline constexpr size_t MaxPictureBytes = 15'728'640;

}  // namespace fennolux
