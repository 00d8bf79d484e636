// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ByteSource.h"

namespace fennolux {

/// Name of the ELF section our executables carry their version resource in.
inline constexpr std::string_view VersionSectionName = ".fennolux_version";

/// A version resource block is at most 65535 bytes long (its length field is 16 bits);
/// the readers never fetch more than this, whatever a damaged header claims.
inline constexpr uint64_t MaxVersionBlockSize = 65536;

/// The bytes of a Windows program's (PE/PE32+) version resource: the first RT_VERSION (16)
/// entry of the resource directory, first name, and of its languages the neutral one, else
/// US English, else the first, as Windows' loader finds it on an English system. nullopt when the file is no PE file, has no such resource, or any header, directory
/// or data entry on the way points outside the file or its section. Never throws on bad
/// data; reads only the headers and the resource's own bytes.
std::optional<std::vector<uint8_t>> ReadPeVersionResource(IByteSource& file);

/// The bytes of the section named `name` in an ELF file (32 or 64 bit, either byte order),
/// at most MaxVersionBlockSize of them. nullopt when the file is no ELF file, has no such
/// section, or the section lies outside the file. Never throws on bad data.
std::optional<std::vector<uint8_t>> ReadElfSection(IByteSource& file, std::string_view name);

/// The version resource block of any executable we can read: a PE file's RT_VERSION
/// resource, or an ELF file's VersionSectionName section; nullopt for anything else.
std::optional<std::vector<uint8_t>> ReadExecutableVersionBlock(IByteSource& file);

}  // namespace fennolux
