// SPDX-License-Identifier: GPL-3.0-or-later
// Reads arbitrary bytes as a Windows program, as an ELF file and as a bare version resource
// block, and fills a version record from whatever was found. Checks the promises the
// readers make: nothing thrown, no block larger than 64 KiB or than the input, values
// inside their block.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/ByteSource.h"
#include "platform/ExecutableVersionReader.h"
#include "platform/VersionInfoUnit.h"
#include "platform/VersionResource.h"

namespace {

using namespace fennolux;

void Examine(const std::vector<uint8_t>& block, size_t inputSize) {
  if (block.size() > MaxVersionBlockSize || block.size() > inputSize) std::abort();
  const TVersionResource resource(block);
  TApFileVersionInformation info;
  FillFromVersionResource(info, resource, {"Last Compile", "Last Compile", ""});
  if (info.AdditionalKeys.size() != 3 || info.AdditionalKeys[0] != info.AdditionalKeys[1]) std::abort();
  for (const char* path : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo", "\\a\\b\\c\\d\\e"}) {
    if (const auto value = resource.QueryValue(path); value && value->size() > block.size()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  TMemoryByteSource source(bytes);
  if (const auto pe = ReadPeVersionResource(source)) Examine(*pe, size);
  if (const auto elf = ReadElfSection(source, VersionSectionName)) Examine(*elf, size);
  if (const auto any = ReadExecutableVersionBlock(source)) Examine(*any, size);
  if (size <= MaxVersionBlockSize) Examine(std::vector<uint8_t>(bytes.begin(), bytes.end()), size);
  return 0;
}
