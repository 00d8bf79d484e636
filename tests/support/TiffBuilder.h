// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace fennolux::test {

enum class TByteOrder { Little, Big };

/// One directory being written: its entries in the order added, and optional lies about
/// its entry count and next-directory offset.
class TTiffDirectoryBuilder {
 public:
  /// ASCII text with its terminating zero; count = text length + 1.
  TTiffDirectoryBuilder& Ascii(uint16_t id, std::string_view text);
  /// Any 1-byte type (BYTE, ASCII, SBYTE, UNDEFINED) with count = bytes.size(): no zero added.
  TTiffDirectoryBuilder& Bytes(uint16_t id, uint16_t type, const std::vector<uint8_t>& bytes);
  TTiffDirectoryBuilder& Shorts(uint16_t id, const std::vector<uint16_t>& values, uint16_t type = 3);
  TTiffDirectoryBuilder& Longs(uint16_t id, const std::vector<uint32_t>& values, uint16_t type = 4);
  /// RATIONAL (5) or SRATIONAL (10) numerator/denominator pairs.
  TTiffDirectoryBuilder& Rationals(uint16_t id, const std::vector<std::pair<uint32_t, uint32_t>>& values, uint16_t type = 5);
  TTiffDirectoryBuilder& Floats(uint16_t id, const std::vector<float>& values);
  TTiffDirectoryBuilder& Doubles(uint16_t id, const std::vector<double>& values);
  /// An entry written exactly as given: type, count and the 4-byte value field (an offset
  /// or an inline value), nothing placed in the value area.
  TTiffDirectoryBuilder& Raw(uint16_t id, uint16_t type, int32_t count, uint32_t valueField);
  /// A pointer tag whose value is the offset of `target`.
  TTiffDirectoryBuilder& Pointer(uint16_t id, const TTiffDirectoryBuilder& target, uint16_t type = 4);

  /// Writes this number as the entry count instead of the real one.
  TTiffDirectoryBuilder& CountField(uint16_t count);
  /// Writes this next-directory offset instead of the chain's.
  TTiffDirectoryBuilder& NextField(int32_t offset);

 private:
  friend class TTiffBuilder;
  struct TEntry {
    uint16_t Id = 0;
    uint16_t Type = 0;
    int32_t Count = 0;
    std::vector<uint8_t> Value;  ///< little-endian; turned word by word for big-endian output
    int WordSize = 1;
    std::optional<uint32_t> Field;
    const TTiffDirectoryBuilder* PointsTo = nullptr;
  };
  TTiffDirectoryBuilder& Add(TEntry entry);

  std::vector<TEntry> Entries;
  std::optional<uint16_t> Count;
  std::optional<int32_t> Next;
  bool InChain = true;
};

/// Writes a TIFF structure as an EXIF block holds it: the 8-byte header, the directories
/// in the order they were made (chain ones linked in that order), then every value longer
/// than 4 bytes in a value area behind them, in entry order.
class TTiffBuilder {
 public:
  explicit TTiffBuilder(TByteOrder order = TByteOrder::Little) : Order(order) {}

  /// The next directory of the chain (the first one is IFD0).
  TTiffDirectoryBuilder& Directory();
  /// A directory reached only through a pointer tag.
  TTiffDirectoryBuilder& SubDirectory();
  /// Writes this IFD0 offset in the header instead of the real one.
  TTiffBuilder& FirstDirectoryField(int32_t offset);

  std::vector<uint8_t> Build() const;
  /// Where `directory` stands, counted from the header.
  uint32_t OffsetOf(const TTiffDirectoryBuilder& directory) const;

 private:
  void PutU16(std::vector<uint8_t>& out, uint16_t value) const;
  void PutU32(std::vector<uint8_t>& out, uint32_t value) const;
  std::vector<uint8_t> ValueBytes(const TTiffDirectoryBuilder::TEntry& entry) const;

  TByteOrder Order;
  std::deque<TTiffDirectoryBuilder> Directories;
  std::optional<int32_t> FirstField;
};

}  // namespace fennolux::test
