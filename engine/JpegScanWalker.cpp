// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/JpegScanWalker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fennolux {

namespace {

uint16_t Be16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

}  // namespace

bool TJpegScanWalker::BuildTable(THuffman& table, const uint8_t* counts, const uint8_t* values, int valueCount) {
  table = THuffman{};
  int total = 0;
  for (int length = 1; length <= 16; ++length) total += counts[length - 1];
  if (total > 256 || total > valueCount) return false;
  std::memcpy(table.Values, values, static_cast<size_t>(total));
  int32_t code = 0;
  int index = 0;
  for (int length = 1; length <= 16; ++length) {
    const int count = counts[length - 1];
    table.ValueOffset[length] = index - code;
    for (int i = 0; i < count; ++i, ++index, ++code) {
      if (length <= 9) {
        // Every 9-bit prefix that begins with this code.
        const int shift = 9 - length;
        for (int fill = 0; fill < (1 << shift); ++fill) {
          table.Fast[(code << shift) | fill] = static_cast<uint16_t>(length << 8 | table.Values[index]);
        }
      }
    }
    table.MaxCode[length] = count == 0 ? -1 : code - 1;
    // A table whose codes overflow their length is not a prefix code.
    if (code > (1 << length)) return false;
    code <<= 1;
  }
  table.MaxCode[17] = INT32_MAX;
  table.Defined = true;
  return true;
}

bool TJpegScanWalker::ReadHeaders(std::span<const uint8_t> picture) {
  // Nothing of the last picture's headers may leak into this one's.
  *this = TJpegScanWalker{};
  const uint8_t* bytes = picture.data();
  const size_t size = picture.size();
  if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  size_t at = 2;
  uint8_t frameIds[4] = {};
  int frameH[4] = {}, frameV[4] = {}, frameQuant[4] = {};
  int frameCount = 0;
  uint32_t width = 0, height = 0;
  bool frame = false;
  for (;;) {
    if (at + 4 > size || bytes[at] != 0xFF) return false;
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill before a marker
      ++at;
      continue;
    }
    const size_t length = Be16(bytes + at + 2);
    if (length < 2 || at + 2 + length > size) return false;
    const uint8_t* body = bytes + at + 4;
    const size_t bodySize = length - 2;
    switch (marker) {
      case 0xC0:
      case 0xC1: {
        if (frame || bodySize < 6 || body[0] != 8) return false;
        height = Be16(body + 1);
        width = Be16(body + 3);
        frameCount = body[5];
        if (frameCount < 1 || frameCount > 4 || bodySize < 6 + 3 * static_cast<size_t>(frameCount)) return false;
        if (width == 0 || height == 0) return false;  // DNL pictures are not walked
        for (int i = 0; i < frameCount; ++i) {
          frameIds[i] = body[6 + 3 * i];
          frameH[i] = body[7 + 3 * i] >> 4;
          frameV[i] = body[7 + 3 * i] & 15;
          frameQuant[i] = body[8 + 3 * i] & 3;
          if (frameH[i] < 1 || frameH[i] > 4 || frameV[i] < 1 || frameV[i] > 4) return false;
        }
        frame = true;
        break;
      }
      case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7:
      case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
        return false;  // progressive, lossless, hierarchical or arithmetic
      case 0xC4: {
        size_t in = 0;
        while (in < bodySize) {
          if (in + 17 > bodySize) return false;
          const uint8_t kind = body[in] >> 4, slot = body[in] & 15;
          if (kind > 1 || slot > 3) return false;
          int count = 0;
          for (int i = 0; i < 16; ++i) count += body[in + 1 + i];
          if (in + 17 + static_cast<size_t>(count) > bodySize) return false;
          THuffman& table = kind == 0 ? DcTables[slot] : AcTables[slot];
          if (!BuildTable(table, body + in + 1, body + in + 17, count)) return false;
          in += 17 + static_cast<size_t>(count);
        }
        break;
      }
      case 0xDB: {
        size_t in = 0;
        while (in < bodySize) {
          const int precision = body[in] >> 4, slot = body[in] & 15;
          const size_t tableSize = precision == 0 ? 64 : 128;
          if (slot > 3 || in + 1 + tableSize > bodySize) return false;
          QuantDc[slot] = precision == 0 ? body[in + 1] : Be16(body + in + 1);
          in += 1 + tableSize;
        }
        break;
      }
      case 0xDD:
        if (bodySize < 2) return false;
        RestartInterval = Be16(body);
        break;
      case 0xDA: {
        if (!frame || bodySize < 1) return false;
        const int count = body[0];
        // One interleaved scan of every component, or the one component of a grey picture.
        if (count != frameCount || bodySize < 1 + 2 * static_cast<size_t>(count) + 3) return false;
        int maxH = 1, maxV = 1;
        for (int i = 0; i < count; ++i) {
          const uint8_t id = body[1 + 2 * i];
          int f = 0;
          while (f < frameCount && frameIds[f] != id) ++f;
          if (f == frameCount) return false;
          TComponent& c = Components[i];
          c.Id = id;
          c.H = count == 1 ? 1 : frameH[f];
          c.V = count == 1 ? 1 : frameV[f];
          c.Quant = frameQuant[f];
          c.Dc = body[2 + 2 * i] >> 4;
          c.Ac = body[2 + 2 * i] & 15;
          if (c.Dc > 3 || c.Ac > 3 || !DcTables[c.Dc].Defined || !AcTables[c.Ac].Defined) return false;
          maxH = std::max(maxH, frameH[f]);
          maxV = std::max(maxV, frameV[f]);
        }
        int blocks = 0;
        for (int i = 0; i < count; ++i) blocks += Components[i].H * Components[i].V;
        if (blocks > 10) return false;
        const uint8_t* spectral = body + 1 + 2 * count;
        if (spectral[0] != 0 || spectral[1] != 63 || spectral[2] != 0) return false;
        ComponentCount = count;
        const int64_t mcuWidth = count == 1 ? 8 : 8 * maxH;
        const int64_t mcuHeight = count == 1 ? 8 : 8 * maxV;
        McusAcross = (width + mcuWidth - 1) / mcuWidth;
        McusDown = (height + mcuHeight - 1) / mcuHeight;
        ScanStartOffset = static_cast<int64_t>(at + 2 + length);
        return true;
      }
      default:
        if (marker < 0xC0 || (marker >= 0xD0 && marker <= 0xD9)) return false;
        break;
    }
    at += 2 + length;
  }
}

TJpegScanWalker::TPlace TJpegScanWalker::StartPlace() const { return TPlace{}; }

/// The scan's bits, from two pieces of bytes read as one stream. Stuffed zeros are taken
/// out; at a marker loading stops and one-bits stand in, counted, so a code that needs them
/// is known to have run into the marker.
class TJpegScanWalker::TBits {
 public:
  TBits(std::span<const uint8_t> first, std::span<const uint8_t> second, const TPlace& place)
      : First(first), Second(second), At(place.Byte), Buffer(place.BitBuffer), Count(place.Bits) {}

  // Byte `i` of the stream; -1 past its end.
  int ByteAt(int64_t i) const {
    if (i < static_cast<int64_t>(First.size())) return First[static_cast<size_t>(i)];
    i -= static_cast<int64_t>(First.size());
    return i < static_cast<int64_t>(Second.size()) ? Second[static_cast<size_t>(i)] : -1;
  }

  void Fill() {
    while (Count <= 56) {
      if (Marker < 0) {
        const int byte = ByteAt(At);
        if (byte < 0) {
          Marker = 0x100;  // the stream's end
        } else if (byte != 0xFF) {
          Buffer |= static_cast<uint64_t>(byte) << (56 - Count);
          Count += 8;
          ++At;
          continue;
        } else {
          const int next = ByteAt(At + 1);
          if (next == 0x00) {
            Buffer |= uint64_t{0xFF} << (56 - Count);
            Count += 8;
            At += 2;
            continue;
          }
          if (next == 0xFF) {  // fill byte before a marker
            ++At;
            continue;
          }
          Marker = next < 0 ? 0x100 : next;
        }
      }
      Buffer |= uint64_t{0xFF} << (56 - Count);
      Count += 8;
      Padding += 8;
    }
  }

  // True when `n` bits are real stream bits, not stand-ins after a marker.
  bool Have(int n) const { return Count - Padding >= n; }
  uint32_t Peek(int n) const { return static_cast<uint32_t>(Buffer >> (64 - n)); }
  void Drop(int n) {
    Buffer <<= n;
    Count -= n;
  }

  // At a restart point: the bits left in the current byte are padding; the marker must be
  // the next restart marker. Returns the marker seen (or -1).
  int TakeMarker() {
    Buffer = 0;
    Count = 0;
    Padding = 0;
    if (Marker < 0) Fill();
    const int marker = Marker;
    if (marker >= 0 && marker <= 0xFF) At += 2;
    Marker = -1;
    return marker;
  }

  // Only real bits are kept: the one-bits standing in after a marker are not the stream's,
  // and the walk may go on over other bytes from here.
  void Save(TPlace& place) const {
    const int real = Count - Padding;
    place.Byte = At;
    place.BitBuffer = real == 0 ? 0 : Buffer & ~(~uint64_t{0} >> real);
    place.Bits = real;
  }

  int PendingMarker() const { return Marker; }
  int RealBits() const { return Count - Padding; }
  int64_t Position() const { return At; }
  // Where the next unused real bit lies, roughly: bytes still in the buffer are before `At`.
  int64_t Consumed() const { return At - (Count - Padding) / 8; }

 private:
  std::span<const uint8_t> First;
  std::span<const uint8_t> Second;
  int64_t At;
  uint64_t Buffer;
  int Count;
  int Padding = 0;
  int Marker = -1;  // code of the marker loading stopped at; 0x100 for the stream's end
};

namespace {

// Returns the symbol, or -1 for a code the table does not have or one that runs into a marker.
template <typename TBitsT, typename THuffmanT>
inline int DecodeSymbol(TBitsT& bits, const THuffmanT& table) {
  bits.Fill();
  const uint16_t fast = table.Fast[bits.Peek(9)];
  if (fast != 0) {
    const int length = fast >> 8;
    if (!bits.Have(length)) return -1;
    bits.Drop(length);
    return fast & 0xFF;
  }
  for (int length = 10; length <= 16; ++length) {
    const auto code = static_cast<int32_t>(bits.Peek(length));
    if (code <= table.MaxCode[length]) {
      if (!bits.Have(length)) return -1;
      bits.Drop(length);
      return table.Values[(table.ValueOffset[length] + code) & 0xFF];
    }
  }
  return -1;
}

template <typename TBitsT>
inline bool Receive(TBitsT& bits, int size, int& value) {
  if (size == 0) {
    value = 0;
    return true;
  }
  bits.Fill();
  if (!bits.Have(size)) return false;
  const int raw = static_cast<int>(bits.Peek(size));
  bits.Drop(size);
  value = raw < (1 << (size - 1)) ? raw - (1 << size) + 1 : raw;
  return true;
}

}  // namespace

bool TJpegScanWalker::DecodeMcu(TBits& bits, TPlace& place) {
  const bool keepBrightness = Brightness.size() == BrightnessSize();
  int16_t* brightness = keepBrightness ? Brightness.data() + place.Mcu * BlocksPerMcu() : nullptr;
  for (int c = 0; c < ComponentCount; ++c) {
    const TComponent& component = Components[c];
    const THuffman& dc = DcTables[component.Dc];
    const THuffman& ac = AcTables[component.Ac];
    for (int block = 0; block < component.H * component.V; ++block) {
      const int category = DecodeSymbol(bits, dc);
      if (category < 0 || category > 11) return false;
      int difference = 0;
      if (!Receive(bits, category, difference)) return false;
      place.DcPredictor[c] += difference;
      if (std::abs(place.DcPredictor[c]) > 2047) return false;
      if (c == 0 && brightness != nullptr) {
        brightness[block] = static_cast<int16_t>(std::clamp(place.DcPredictor[c] * QuantDc[component.Quant], -32768, 32767));
      }
      for (int k = 1; k < 64;) {
        const int symbol = DecodeSymbol(bits, ac);
        if (symbol < 0) return false;
        const int run = symbol >> 4, size = symbol & 15;
        if (size == 0) {
          if (run != 15) break;  // end of block
          k += 16;
          if (k > 64) return false;
          continue;
        }
        k += run;
        if (k > 63 || size > 10) return false;
        int value = 0;
        if (!Receive(bits, size, value)) return false;
        ++k;
      }
    }
  }
  return true;
}

TJpegScanWalker::TOutcome TJpegScanWalker::Walk(TPlace& place, std::span<const uint8_t> first,
                                                std::span<const uint8_t> second, int64_t until,
                                                const std::function<void(const TPlace&)>& onMcu) {
  TBits bits(first, second, place);
  const int64_t last = std::min(until, McuCount());
  while (place.Mcu < last) {
    if (RestartInterval > 0 && place.Mcu > 0 && place.Mcu % RestartInterval == 0 &&
        place.Mcu / RestartInterval > place.RestartsSeen) {
      // What is left of the last byte before a restart marker is padding; a whole byte more
      // is data the interval has no room for.
      bits.Fill();
      const int64_t markerAt = bits.Consumed();
      if (bits.RealBits() >= 8) return {TStop::Broken, markerAt};
      const int marker = bits.TakeMarker();
      if (marker == 0x100 || marker == 0xD9) return {TStop::StreamEnd, markerAt};
      if (marker != 0xD0 + static_cast<int>(place.RestartsSeen % 8)) return {TStop::Broken, markerAt};
      ++place.RestartsSeen;
      std::fill(std::begin(place.DcPredictor), std::end(place.DcPredictor), 0);
    }
    if (onMcu) {
      bits.Save(place);
      onMcu(place);
    }
    if (!DecodeMcu(bits, place)) {
      // Ran out of real bits at a marker: the scan stops early; otherwise its bytes are wrong.
      const bool atMarker = bits.PendingMarker() >= 0 && !bits.Have(16);
      bits.Save(place);
      if (atMarker && (bits.PendingMarker() == 0x100 || bits.PendingMarker() == 0xD9)) {
        return {TStop::StreamEnd, bits.Position()};
      }
      return {TStop::Broken, bits.Consumed()};
    }
    ++place.Mcu;
  }
  bits.Save(place);
  if (place.Mcu < McuCount()) return {TStop::Paused, bits.Consumed()};
  // A whole byte of real bits left over, or a marker that is not the end, is more scan than
  // the frame holds.
  bits.Fill();
  if (bits.RealBits() >= 8) return {TStop::TooLong, bits.Consumed()};
  if (bits.PendingMarker() != 0xD9) return {TStop::TooLong, bits.Position()};
  return {TStop::Finished, bits.Position()};
}

double TJpegScanWalker::SeamAt(int64_t from, int64_t to) const {
  if (Brightness.size() != BrightnessSize()) return -1;
  const TComponent& luma = Components[0];
  const int perMcu = BlocksPerMcu();
  double sum = 0;
  int64_t count = 0;
  for (int64_t mcu = std::max<int64_t>(from, McusAcross); mcu < std::min(to, McuCount()); ++mcu) {
    const int64_t above = mcu - McusAcross;
    for (int h = 0; h < luma.H; ++h) {
      // The top block of this MCU against the bottom block of the MCU above.
      const int top = h;
      const int bottom = (luma.V - 1) * luma.H + h;
      sum += std::abs(Brightness[static_cast<size_t>(mcu * perMcu + top)] -
                      Brightness[static_cast<size_t>(above * perMcu + bottom)]);
      ++count;
    }
  }
  return count == 0 ? -1 : sum / static_cast<double>(count);
}

}  // namespace fennolux
