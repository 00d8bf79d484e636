// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/VersionCommand.h"

#include <exception>
#include <utility>

#include "cli/ExifCommand.h"
#include "common/Utf8Text.h"
#include "platform/VersionInfoUnit.h"

namespace fennolux {
namespace {

// Lists the fields in the fixed order of the two tables below, so the text and JSON forms give the
// same fields in the same order. Text values go through PrintableText, and JSON values through
// JsonString.
void PrintRecord(const TApFileVersionInformation& info, bool json, std::FILE* out) {
  // Pointers into info, so the table costs no copies and must not outlive it.
  const std::pair<const char*, const std::string*> texts[] = {
      {"FileName", &info.FileName},
      {"FileType", &info.FileType},
      {"CompanyName", &info.CompanyName},
      {"FileDescription", &info.FileDescription},
      {"FileVersion", &info.FileVersion},
      {"InternalName", &info.InternalName},
      {"LegalCopyright", &info.LegalCopyright},
      {"LegalTrademarks", &info.LegalTrademarks},
      {"OriginalFilename", &info.OriginalFilename},
      {"ProductName", &info.ProductName},
      {"ProductVersion", &info.ProductVersion},
      {"Comments", &info.Comments},
      {"SpecialBuild", &info.SpecialBuild},
      {"PrivateBuild", &info.PrivateBuild},
      {"FileTypeText", &info.FileTypeText},
  };
  const std::pair<const char*, bool> flags[] = {
      {"IsDebug", info.IsDebug},         {"IsPreRelease", info.IsPreRelease}, {"IsSpecialBuild", info.IsSpecialBuild},
      {"IsPrivateBuild", info.IsPrivateBuild}, {"IsPatched", info.IsPatched},     {"IsInfoInferred", info.IsInfoInferred},
  };
  if (!json) {
    // Text output gives one "Name: value" line per field, with AdditionalKeys indented below their
    // own heading.
    for (const auto& [name, text] : texts) std::fprintf(out, "%s: %s\n", name, PrintableText(*text).c_str());
    for (const auto& [name, flag] : flags) std::fprintf(out, "%s: %s\n", name, flag ? "true" : "false");
    std::fprintf(out, "AdditionalKeys:\n");
    for (const auto& pair : info.AdditionalKeys) {
      std::fprintf(out, "  %s: %s\n", PrintableText(pair.Key).c_str(), PrintableText(pair.Value).c_str());
    }
    return;
  }
  std::string line = "{";
  for (const auto& [name, text] : texts) line += JsonString(name) + ": " + JsonString(*text) + ", ";
  // Each flag ends with ", ", which is why the AdditionalKeys member can follow without a check.
  for (const auto& [name, flag] : flags) line += JsonString(name) + ": " + (flag ? "true" : "false") + ", ";
  // A key asked for twice stands twice, as in the record.
  line += "\"AdditionalKeys\": {";
  for (size_t i = 0; i < info.AdditionalKeys.size(); ++i) {
    // A comma goes before every pair but the first, so no keys give an empty object {}.
    if (i != 0) line += ", ";
    line += JsonString(info.AdditionalKeys[i].Key) + ": " + JsonString(info.AdditionalKeys[i].Value);
  }
  line += "}}\n";
  std::fputs(line.c_str(), out);
}

// Returns 2, the usage exit code, which every caller returns directly.
int Usage(const std::string& message, std::FILE* err) {
  std::fprintf(err, "fennolux-cli version: %s\nUsage: fennolux-cli version [--json] [--key NAME]... [FILE]\n",
               message.c_str());
  return 2;
}

}  // namespace

// Reads the options, then looks up the version record once. Only the first "--" ends the options,
// so a file whose name starts with '-' can still be named after it.
int RunVersionCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  bool json = false;
  std::vector<std::string> keys;
  std::string file;
  bool haveFile = false;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg == "--json") {
      json = true;
    } else if (!optionsEnded && arg == "--key") {
      if (i + 1 == args.size()) return Usage("--key needs a key name", err);
      keys.push_back(args[++i]);
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + arg, err);
    } else if (haveFile) {
      // A second FILE is refused rather than ignored.
      return Usage("give at most one FILE", err);
    } else {
      file = arg;
      haveFile = true;
    }
  }
  // An empty FILE can only come after "--". It is refused, because leaving FILE out is the way to
  // ask for the program's own file.
  if (haveFile && file.empty()) return Usage("FILE is empty; leave it out for the program's own file", err);
  if (keys.empty()) keys.push_back("Last Compile");
  // A missing file gets its own advice; any other std::exception is reported as a file that cannot
  // be looked at. Both return 1.
  try {
    PrintRecord(GetFileVersionInformation(file, keys), json, out);
    return 0;
  } catch (const EFileDoesNotExist& e) {
    std::fprintf(err, "fennolux-cli version: %s: %s Check the name and path.\n", PrintableText(file).c_str(), e.what());
  } catch (const std::exception& e) {
    std::fprintf(err, "fennolux-cli version: %s: cannot look at it: %s\n", PrintableText(file).c_str(), e.what());
  }
  return 1;
}

}  // namespace fennolux
