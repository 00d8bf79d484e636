// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/VersionResource.h"

#include <algorithm>

namespace fennolux {
namespace {

uint16_t U16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

uint32_t U32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Blocks and values start on 32-bit boundaries counted from the start of the resource.
size_t Align4(size_t offset, size_t limit) {
  const size_t padding = (4 - offset % 4) % 4;
  return padding > limit - offset ? limit : offset + padding;
}

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// One block of the tree: header (wLength, wValueLength, wType), key, value, children.
// All offsets count from the start of the resource; End is already cut to the parent's end.
struct TNode {
  size_t End = 0;
  std::string Key;
  size_t ValueStart = 0;
  size_t ValueEnd = 0;
  size_t ChildrenStart = 0;
};

std::optional<TNode> ReadNode(std::span<const uint8_t> block, size_t start, size_t limit) {
  if (start > limit || limit - start < 6) return std::nullopt;
  const uint16_t length = U16(block, start);
  const uint16_t valueLength = U16(block, start + 2);
  const uint16_t type = U16(block, start + 4);
  // A length below the header's own size would never move on to the next block.
  if (length < 6) return std::nullopt;
  TNode node;
  node.End = start + std::min<size_t>(length, limit - start);
  size_t keyEnd = start + 6;
  while (node.End - keyEnd >= 2 && U16(block, keyEnd) != 0) keyEnd += 2;
  if (node.End - keyEnd < 2) return std::nullopt;  // a key without its NUL
  node.Key = Utf16LeToUtf8(block.subspan(start + 6, keyEnd - start - 6));
  node.ValueStart = Align4(keyEnd + 2, node.End);
  // Text values count UTF-16 units, binary ones bytes; writers that get this wrong are
  // cut off at the block's end, and texts are read up to their NUL anyway.
  const size_t valueBytes = type == 1 ? size_t{valueLength} * 2 : valueLength;
  node.ValueEnd = node.ValueStart + std::min(valueBytes, node.End - node.ValueStart);
  node.ChildrenStart = Align4(node.ValueEnd, node.End);
  return node;
}

// The block at `path` below the root, walking the way VerQueryValueW does.
std::optional<TNode> FindNode(std::span<const uint8_t> block, std::string_view path) {
  std::optional<TNode> node = ReadNode(block, 0, block.size());
  while (node) {
    while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
    if (path.empty()) return node;
    const std::string_view name = path.substr(0, path.find('\\'));
    path.remove_prefix(name.size());
    std::optional<TNode> found;
    size_t child = node->ChildrenStart;
    // Each child is at least 6 bytes long, so the walk always moves on and ends.
    while (child < node->End) {
      std::optional<TNode> candidate = ReadNode(block, child, node->End);
      if (!candidate) break;
      if (SameName(candidate->Key, name)) {
        found = std::move(candidate);
        break;
      }
      child = Align4(candidate->End, node->End);
    }
    node = std::move(found);
  }
  return std::nullopt;
}

}  // namespace

std::string Utf16LeToUtf8(std::span<const uint8_t> bytes) {
  std::string out;
  size_t at = 0;
  while (bytes.size() - at >= 2) {
    uint32_t code = U16(bytes, at);
    at += 2;
    if (code == 0) break;
    if (code >= 0xD800 && code <= 0xDBFF) {
      const uint32_t low = bytes.size() - at >= 2 ? U16(bytes, at) : 0;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      } else {
        code = 0xFFFD;
      }
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    AppendUtf8(out, code);
  }
  return out;
}

std::optional<std::span<const uint8_t>> TVersionResource::QueryValue(std::string_view path) const {
  const std::span<const uint8_t> block(Block);
  const auto node = FindNode(block, path);
  if (!node) return std::nullopt;
  return block.subspan(node->ValueStart, node->ValueEnd - node->ValueStart);
}

std::optional<TFixedFileInfo> TVersionResource::FixedInfo() const {
  const auto value = QueryValue("\\");
  if (!value || value->size() < TFixedFileInfo::ByteSize) return std::nullopt;
  uint32_t fields[13];
  for (size_t i = 0; i < 13; ++i) fields[i] = U32(*value, i * 4);
  if (fields[0] != TFixedFileInfo::SignatureValue) return std::nullopt;
  return TFixedFileInfo{fields[0], fields[1], fields[2],  fields[3],  fields[4],  fields[5], fields[6],
                        fields[7], fields[8], fields[9], fields[10], fields[11], fields[12]};
}

std::optional<uint32_t> TVersionResource::FirstTranslation() const {
  const auto value = QueryValue("\\VarFileInfo\\Translation");
  if (!value || value->size() < 4) return std::nullopt;
  return U32(*value, 0);
}

std::optional<std::string> TVersionResource::QueryText(std::string_view path) const {
  const std::span<const uint8_t> block(Block);
  const auto node = FindNode(block, path);
  if (!node) return std::nullopt;
  if (node->ValueEnd == node->ValueStart) return std::string();
  // Read to the NUL, not to the stated length: writers disagree on whether a text's length
  // counts characters or bytes, and VerQueryValueW's callers read up to the NUL too.
  return Utf16LeToUtf8(block.subspan(node->ValueStart, node->End - node->ValueStart));
}

}  // namespace fennolux
