// SPDX-License-Identifier: GPL-3.0-or-later
// Writes starting inputs for fuzz_version_reader into <folder>/version: version resource
// blocks, Windows programs (PE32, PE32+) holding them and ELF files with the version section.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/ElfBuilder.h"
#include "tests/support/PeBuilder.h"

namespace {

using namespace fennolux::test;
namespace fs = std::filesystem;

void Write(const fs::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// Takes exactly one argument; any other count returns 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_make_version_seeds FOLDER\n";
    return 2;
  }
  // The seeds go into a "version" subfolder, created together with any missing parents.
  const fs::path folder = fs::path(argv[1]) / "version";
  fs::create_directories(folder);
  TVersionContent content;
  // "Last Compile" is the key FuzzVersionReader asks FillFromVersionResource for, so the seed
  // holds a value for it.
  content.Strings = {{u"CompanyName", u"Tarnwick Software"}, {u"FileVersion", u"1.4.0.0"}, {u"Last Compile", u"2026-01-02 03:04"}};
  // One block is reused in every container, so each wrapping starts the fuzzer from the same
  // resource content.
  const std::vector<uint8_t> block = WriteVersionTree(content.Tree());
  Write(folder / "block", block);
  // Other resource types sit beside the version resource, so the PE reader has to pick out the
  // version entry.
  Write(folder / "pe32", TPeBuilder().Version(block).OtherType(3).OtherType(24).Build());
  Write(folder / "pe32plus", TPeBuilder().Version(block).Wide().Build());
  Write(folder / "pe-no-directory", TPeBuilder().Version(block).WithoutDataDirectory().Build());
  // An ELF file with a section ahead of the version section, and a 32-bit big-endian one with
  // extended section numbering, cover the ELF reader's layouts.
  Write(folder / "elf64", TElfBuilder().Section(".text", {0xC3}).Section(".fennolux_version", block).Build());
  Write(folder / "elf32be",
        TElfBuilder().Wide(false).BigEndian(true).ExtendedNumbering().Section(".fennolux_version", block).Build());
  return 0;
}
