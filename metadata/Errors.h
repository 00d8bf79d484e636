// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>

namespace fennolux {

/// The bytes ran out where a reader needed more: a segment length that reaches past the
/// picture, or a picture that ends inside its header.
class EReadError : public std::runtime_error {
 public:
  EReadError() : std::runtime_error("Stream read error") {}
};

/// The picture does not begin with the start-of-image marker FF D8.
class EInvalidJPEGHeader : public std::runtime_error {
 public:
  EInvalidJPEGHeader() : std::runtime_error("JPEG header is not valid") {}
};

/// A TIFF block whose 8-byte header is missing or broken. Damage behind the header is
/// never reported this way: the directory reader records it as load faults instead.
class EInvalidTiffData : public std::runtime_error {
 public:
  EInvalidTiffData() : std::runtime_error("Invalid TIFF data") {}
};

}  // namespace fennolux
