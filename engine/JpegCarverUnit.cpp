// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/JpegCarverUnit.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace fennolux {
namespace {

constexpr uint8_t ExifIdentifier[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr uint8_t JfifIdentifier[5] = {'J', 'F', 'I', 'F', 0};
constexpr char XmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // with its zero: 29 bytes
static_assert(sizeof(XmpSignature) == IdentifierWindow);

// Searching or scanning in place is split into slices of this size so an abort is seen soon.
constexpr size_t SliceBytes = 4 * 1024 * 1024;

bool IsLengthless(uint8_t marker) { return marker < 0x02 || (marker >= 0xD0 && marker <= 0xD9); }

// Inside entropy-coded data FF is followed by 00 (stuffing), a restart marker or FF; between
// the scans of a progressive picture come table and scan segments (C0 and up). These codes
// fit neither, so the bytes cannot belong to this picture.
bool CannotFollowFFInScan(uint8_t code) { return (code >= 0x02 && code <= 0xBF) || code == 0xD8; }

}  // namespace

TJpegCarver::TJpegCarver(TScanWindow& window, const std::atomic<bool>& abortRequested,
                         std::function<void(std::span<const uint8_t>)> keep)
    : Window(window), AbortRequested(abortRequested), Keep(std::move(keep)) {
  Picture.reserve(1024 * 1024);
}

bool TJpegCarver::IsIdentifier(const uint8_t* identifier) {
  return std::memcmp(identifier, ExifIdentifier, sizeof ExifIdentifier) == 0 ||
         std::memcmp(identifier, JfifIdentifier, sizeof JfifIdentifier) == 0 ||
         std::memcmp(identifier, XmpSignature, sizeof XmpSignature) == 0;
}

namespace {

// The positions a vector filter let through (bits of `mask`, counted from `base`) get the
// full comparison; the first real identifier wins. -1 when none is.
int64_t FirstSurvivor(const uint8_t* identifiers, size_t base, uint32_t mask) {
  for (; mask != 0; mask &= mask - 1) {
    const size_t at = base + static_cast<size_t>(__builtin_ctz(mask));
    if (TJpegCarver::IsIdentifier(identifiers + at)) return static_cast<int64_t>(at);
  }
  return -1;
}

#if defined(__x86_64__)
// The same two-byte filter as the SSE2 one below, 32 positions at a time, on processors
// that have AVX2. Moves `i` past the positions it ruled out.
__attribute__((target("avx2"))) int64_t FilterStartsAvx2(const uint8_t* identifiers, size_t candidates,
                                                          size_t& i) {
  const __m256i e = _mm256_set1_epi8('E'), x = _mm256_set1_epi8('x');
  const __m256i j = _mm256_set1_epi8('J'), f = _mm256_set1_epi8('F');
  const __m256i h = _mm256_set1_epi8('h'), t = _mm256_set1_epi8('t');
  for (; i + 32 <= candidates; i += 32) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(identifiers + i));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(identifiers + i + 1));
    const __m256i hits = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(first, e), _mm256_cmpeq_epi8(second, x)),
                        _mm256_and_si256(_mm256_cmpeq_epi8(first, j), _mm256_cmpeq_epi8(second, f))),
        _mm256_and_si256(_mm256_cmpeq_epi8(first, h), _mm256_cmpeq_epi8(second, t)));
    const int64_t found = FirstSurvivor(identifiers, i, static_cast<uint32_t>(_mm256_movemask_epi8(hits)));
    if (found >= 0) return found;
  }
  return -1;
}

const bool HasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

int64_t TJpegCarver::FindFirstStart(std::span<const uint8_t> bytes, size_t lastCandidate) {
  const uint8_t* identifiers = bytes.data() + IdentifierOffset;
  const size_t candidates = lastCandidate + 1;
  size_t i = 0;
#if defined(__x86_64__)
  if (HasAvx2) {
    const int64_t found = FilterStartsAvx2(identifiers, candidates, i);
    if (found >= 0) return found;
  }
#endif
#if defined(__SSE2__)
  // Two bytes of each identifier ("Ex", "JF", "ht") rule out nearly every position in
  // one pass; only the rare survivors get the full comparison.
  const __m128i e = _mm_set1_epi8('E'), x = _mm_set1_epi8('x');
  const __m128i j = _mm_set1_epi8('J'), f = _mm_set1_epi8('F');
  const __m128i h = _mm_set1_epi8('h'), t = _mm_set1_epi8('t');
  for (; i + 16 <= candidates; i += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(identifiers + i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(identifiers + i + 1));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(first, e), _mm_cmpeq_epi8(second, x)),
                     _mm_and_si128(_mm_cmpeq_epi8(first, j), _mm_cmpeq_epi8(second, f))),
        _mm_and_si128(_mm_cmpeq_epi8(first, h), _mm_cmpeq_epi8(second, t)));
    const int64_t found = FirstSurvivor(identifiers, i, static_cast<uint32_t>(_mm_movemask_epi8(hits)));
    if (found >= 0) return found;
  }
#endif
  for (; i < candidates; ++i) {
    const uint8_t c = identifiers[i];
    if ((c == 'E' || c == 'J' || c == 'h') && IsIdentifier(identifiers + i)) return static_cast<int64_t>(i);
  }
  return -1;
}

void TJpegCarver::Run() {
  bool skipHead = false;
  for (;;) {
    if (!skipHead && (Aborted() || Window.AtEnd())) return;
    skipHead = false;
    PictureComplete = false;
    if (!SearchStep()) continue;
    const TCarveEnd end = Carve();
    if (end == TCarveEnd::Complete) {
      PictureComplete = true;
      Keep(std::span<const uint8_t>(Picture.data(), Picture.size()));
    }
    Picture.clear();
    // A carve dropped for its size goes straight on searching, as the byte-wise loop would.
    skipHead = end == TCarveEnd::Oversize;
  }
}

// One step of the search: true with Position at a picture start, or false with Position
// moved on past positions that are not starts.
bool TJpegCarver::SearchStep() {
  const std::span<const uint8_t> inPlace = Window.InPlaceFromPosition();
  constexpr size_t reach = IdentifierOffset + IdentifierWindow;
  if (inPlace.size() >= reach) {
    // Every candidate whose identifier bytes lie in the current block can be tested in place,
    // with the same outcome as asking the window byte by byte.
    const size_t lastCandidate = std::min(inPlace.size() - reach, SliceBytes);
    const int64_t found = FindFirstStart(inPlace, lastCandidate);
    if (found >= 0) {
      Window.Position += found;
      return true;
    }
    Window.Position += static_cast<int64_t>(lastCandidate) + 1;
    return false;
  }
  // Near the end of a block the identifier may straddle two blocks: ask the window.
  Window.Position += IdentifierOffset;
  const uint8_t* identifier = Window.Peek(IdentifierWindow);
  if (IsIdentifier(identifier)) {
    Window.Position -= IdentifierOffset;
    return true;
  }
  Window.Position -= IdentifierOffset - 1;
  return false;
}

TJpegCarver::TCarveEnd TJpegCarver::Carve() {
  // The two start bytes are taken as they stand: only the identifier made this a candidate.
  Append(Window.Peek(2), 2);
  Window.Position += 2;
  for (;;) {
    if (Aborted() || Window.AtEnd()) return TCarveEnd::Incomplete;
    const uint8_t* header = Window.Peek(4);
    const uint8_t lead = header[0];
    const uint8_t marker = header[1];
    const int64_t length = header[2] * 256 + header[3];
    // Not a segment, or a new picture's start: this carve is broken, and whatever stands
    // here may be the next picture, so the search resumes right at this header.
    if (lead != 0xFF || marker == 0xD8) return TCarveEnd::Incomplete;
    if (IsLengthless(marker)) {
      Append(header, 2);
      Window.Position += 2;
    } else {
      Append(Window.Peek(length + 2), static_cast<size_t>(length + 2));
      Window.Position += length + 2;
      if (marker == 0xDA) return ScanEntropyCoded();
    }
    if (Picture.size() > MaxPictureSize) return TCarveEnd::Oversize;
  }
}

TJpegCarver::TCarveEnd TJpegCarver::ScanEntropyCoded() {
  for (;;) {
    if (Aborted() || Window.AtEnd()) return TCarveEnd::Incomplete;
    const std::span<const uint8_t> inPlace = Window.InPlaceFromPosition();
    if (inPlace.size() >= 2) {
      // Pairs whose two bytes both lie in the current block: runs without FF are copied
      // in one piece, each FF is judged by the byte after it.
      const uint8_t* bytes = inPlace.data();
      const size_t pairs = std::min(inPlace.size() - 1, SliceBytes);
      const auto* ff = static_cast<const uint8_t*>(std::memchr(bytes, 0xFF, pairs));
      const size_t run = ff != nullptr ? static_cast<size_t>(ff - bytes) : pairs;
      const size_t room = Picture.size() >= MaxPictureSize ? 0 : MaxPictureSize - Picture.size();
      if (run > room) {
        // The byte at `room` is the one that passes the limit; the byte-wise scan would
        // stand on the pair after it.
        Window.Position += static_cast<int64_t>(room) + 2;
        return TCarveEnd::Oversize;
      }
      Append(bytes, run);
      Window.Position += static_cast<int64_t>(run);
      if (ff == nullptr) continue;
      const uint8_t code = ff[1];
      if (code == 0xD9) {
        Append(ff, 2);
        Window.Position += 2;
        return TCarveEnd::Complete;
      }
      if (CannotFollowFFInScan(code)) return TCarveEnd::Incomplete;
      Append(ff, 1);
      Window.Position += 1;
      if (Picture.size() > MaxPictureSize) {
        Window.Position += 1;
        return TCarveEnd::Oversize;
      }
      continue;
    }
    // The pair straddles the block end: take it through the window.
    const uint8_t* pair = Window.Peek(2);
    const uint8_t first = pair[0];
    const uint8_t second = pair[1];
    Window.Position += 2;
    if (first == 0xFF && second == 0xD9) {
      Append(pair, 2);
      return TCarveEnd::Complete;
    }
    if (first == 0xFF && CannotFollowFFInScan(second)) {
      Window.Position -= 2;
      return TCarveEnd::Incomplete;
    }
    Append(&first, 1);
    if (Picture.size() > MaxPictureSize) return TCarveEnd::Oversize;
    Window.Position -= 1;
  }
}

}  // namespace fennolux
