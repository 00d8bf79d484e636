// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/JpegCarverUnit.h"

#include "engine/JpegDecodeCheck.h"
#include "engine/PageMemory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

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

constexpr bool IsLengthless(uint8_t marker) { return marker < 0x02 || (marker >= 0xD0 && marker <= 0xD9); }


// Inside entropy-coded data FF is followed by 00 (stuffing), a restart marker or FF; between
// the scans of a progressive picture come table and scan segments (C0 and up). These codes
// fit neither, so the bytes cannot belong to this picture.
bool CannotFollowFFInScan(uint8_t code) { return (code >= 0x02 && code <= 0xBF) || code == 0xD8; }

// A carve walks at most this far from its start before it is dropped: the window must
// still hold its start then.
static_assert(static_cast<int64_t>(TJpegCarver::MaxPictureSize) + 2 * TScanWindow::MaxPeek + 4 <= TScanWindow::History);

}  // namespace

TJpegCarver::TJpegCarver(TScanWindow& window, const std::atomic<bool>& abortRequested, TKeep keep)
    : Joiner(window), Window(window), AbortRequested(abortRequested), Keep(std::move(keep)) {
  Window.JudgeStartsWith(&FindStarts, IdentifierOffset + IdentifierWindow);
}

void TJpegCarver::FindStarts(std::span<const uint8_t> bytes, size_t positions, std::vector<uint32_t>& starts) {
  for (size_t from = 0; from < positions;) {
    const int64_t found = FindFirstStart(bytes.subspan(from), positions - 1 - from);
    if (found < 0) return;
    starts.push_back(static_cast<uint32_t>(from + static_cast<size_t>(found)));
    from += static_cast<size_t>(found) + 1;
  }
}

bool TJpegCarver::IsIdentifier(const uint8_t* identifier) {
  return std::memcmp(identifier, ExifIdentifier, sizeof ExifIdentifier) == 0 ||
         std::memcmp(identifier, JfifIdentifier, sizeof JfifIdentifier) == 0 ||
         std::memcmp(identifier, XmpSignature, sizeof XmpSignature) == 0;
}

bool TJpegCarver::IsOtherStart(const uint8_t* start) {
  if (start[0] != 0xFF || start[1] != 0xD8 || start[2] != 0xFF) return false;
  const uint8_t marker = start[3];
  // Adobe's APP14, a bare APP0 (JFXX or another program's), or the tables and the frame
  // header straight after the start marker, as encoders write when told to leave out
  // every application segment.
  return marker == 0xEE || marker == 0xE0 || marker == 0xDB || marker == 0xC4 || (marker >= 0xC0 && marker <= 0xC2);
}

namespace {

// The positions a vector filter let through (bits of `mask`, counted from `base`) get the
// full comparison; the first real start of either kind wins. -1 when none is.
int64_t FirstSurvivor(const uint8_t* bytes, size_t base, uint32_t mask) {
  for (; mask != 0; mask &= mask - 1) {
    const size_t at = base + static_cast<size_t>(__builtin_ctz(mask));
    if (TJpegCarver::IsIdentifier(bytes + at + IdentifierOffset) || TJpegCarver::IsOtherStart(bytes + at)) {
      return static_cast<int64_t>(at);
    }
  }
  return -1;
}

#if defined(__x86_64__)
// The two-byte test's tables and the start marker's bytes. The second bytes of the three
// identifiers ("Ex", "JF", "ht") end in three different hex digits (8, 6, 4), so a byte
// shuffle keyed on a position's second byte gives the one identifier it can belong to:
// SecondOf gives the second byte back only when it is one of the three (0x80 never comes
// back: a byte from 0x80 up shuffles to 0), FirstOf the first byte that must go with it.
struct TPairBytes {
  __m256i FirstOf, SecondOf, Ff, D8;
};

// The two-byte test of the 32 positions from `at`: bit k for a position that survives it,
// by the first two bytes of an identifier six bytes on, or by a start marker.
__attribute__((target("avx2"), always_inline)) inline uint32_t PairMaskAvx2(const uint8_t* bytes, size_t at,
                                                                             const TPairBytes& pair) {
  const uint8_t* identifiers = bytes + IdentifierOffset;
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(identifiers + at));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(identifiers + at + 1));
  const __m256i lead = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
  const __m256i code = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at + 1));
  const __m256i identifier =
      _mm256_and_si256(_mm256_cmpeq_epi8(second, _mm256_shuffle_epi8(pair.SecondOf, second)),
                       _mm256_cmpeq_epi8(first, _mm256_shuffle_epi8(pair.FirstOf, second)));
  const __m256i hits = _mm256_or_si256(
      identifier, _mm256_and_si256(_mm256_cmpeq_epi8(lead, pair.Ff), _mm256_cmpeq_epi8(code, pair.D8)));
  return static_cast<uint32_t>(_mm256_movemask_epi8(hits));
}

// The first start among the 32 positions from `at`; -1 when none is. Nearly every test ends
// at the mask: FirstSurvivor, too big to inline now that it judges two kinds of start, is
// called only for the rare survivors.
__attribute__((target("avx2"), always_inline)) inline int64_t TestPairsAvx2(const uint8_t* bytes, size_t at,
                                                                             const TPairBytes& pair) {
  const uint32_t mask = PairMaskAvx2(bytes, at, pair);
  return mask == 0 ? -1 : FirstSurvivor(bytes, at, mask);
}

// The same for 64 positions, with one branch: over random bytes, where the test runs on
// without a break, the loop's own cost is a good part of the test's.
__attribute__((target("avx2"), always_inline)) inline int64_t TestPairs64Avx2(const uint8_t* bytes, size_t at,
                                                                               const TPairBytes& pair) {
  const uint32_t low = PairMaskAvx2(bytes, at, pair);
  const uint32_t high = PairMaskAvx2(bytes, at + 32, pair);
  if ((low | high) == 0) return -1;
  const int64_t found = low == 0 ? -1 : FirstSurvivor(bytes, at, low);
  return found >= 0 || high == 0 ? found : FirstSurvivor(bytes, at + 32, high);
}

// The compiler leaves the upper halves of the vector registers in use on the way out
// after a call to FirstSurvivor; the carver's own SSE2 code after it (the header walk's
// step table) would then run with them in use, which perf showed as a stall of about a
// tenth of image c's run. This clears them.
__attribute__((target("avx2"), always_inline)) inline int64_t LeaveAvx2(int64_t found) {
  _mm256_zeroupper();
  return found;
}

// The same two-byte filter as the SSE2 one below, 32 or 64 positions at a time, on
// processors that have AVX2. Moves `i` past the positions it ruled out.
__attribute__((target("avx2"))) int64_t FilterStartsAvx2(const uint8_t* bytes, size_t candidates, size_t& i) {
  const uint8_t* identifiers = bytes + IdentifierOffset;
  // Indexed by the low hex digit of the second byte; each 16-byte half of a register
  // shuffles on its own, so the table stands twice.
  constexpr char no = static_cast<char>(0x80);
  const TPairBytes pair = {
      _mm256_setr_epi8(0, 0, 0, 0, 'h', 0, 'J', 0, 'E', 0, 0, 0, 0, 0, 0, 0,  //
                       0, 0, 0, 0, 'h', 0, 'J', 0, 'E', 0, 0, 0, 0, 0, 0, 0),
      _mm256_setr_epi8(no, no, no, no, 't', no, 'F', no, 'x', no, no, no, no, no, no, no,  //
                       no, no, no, no, 't', no, 'F', no, 'x', no, no, no, no, no, no, no),
      _mm256_set1_epi8(static_cast<char>(0xFF)), _mm256_set1_epi8(static_cast<char>(0xD8))};
  const __m256i d8 = pair.D8;
  // The second bytes alone (of the identifiers, and D8 of the start marker) rule out 64
  // positions at a time in zeros and fill. In most other data one of them turns up in
  // every other stretch of 64, a branch no processor predicts: there the two-byte test
  // runs on for a while without asking.
  while (i + 64 <= candidates) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(identifiers + i + 1));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(identifiers + i + 33));
    const __m256i codeLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 1));
    const __m256i codeHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 33));
    const __m256i seen = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(low, _mm256_shuffle_epi8(pair.SecondOf, low)),
                        _mm256_cmpeq_epi8(high, _mm256_shuffle_epi8(pair.SecondOf, high))),
        _mm256_or_si256(_mm256_cmpeq_epi8(codeLow, d8), _mm256_cmpeq_epi8(codeHigh, d8)));
    if (_mm256_testz_si256(seen, seen)) {
      i += 64;
      continue;
    }
    const size_t stretchEnd = std::min(candidates, i + 8192);
    for (; i + 64 <= stretchEnd; i += 64) {
      const int64_t found = TestPairs64Avx2(bytes, i, pair);
      if (found >= 0) return LeaveAvx2(found);
    }
    for (; i + 32 <= stretchEnd; i += 32) {
      const int64_t found = TestPairsAvx2(bytes, i, pair);
      if (found >= 0) return LeaveAvx2(found);
    }
  }
  for (; i + 32 <= candidates; i += 32) {
    const int64_t found = TestPairsAvx2(bytes, i, pair);
    if (found >= 0) return LeaveAvx2(found);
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
    const int64_t found = FilterStartsAvx2(bytes.data(), candidates, i);
    if (found >= 0) return found;
  }
#endif
#if defined(__SSE2__)
  // Two bytes of each identifier ("Ex", "JF", "ht") and the start marker (FF D8) rule
  // out nearly every position in one pass; only the rare survivors get the full comparison.
  const __m128i e = _mm_set1_epi8('E'), x = _mm_set1_epi8('x');
  const __m128i j = _mm_set1_epi8('J'), f = _mm_set1_epi8('F');
  const __m128i h = _mm_set1_epi8('h'), t = _mm_set1_epi8('t');
  const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF)), d8 = _mm_set1_epi8(static_cast<char>(0xD8));
  for (; i + 16 <= candidates; i += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(identifiers + i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(identifiers + i + 1));
    const __m128i lead = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    const __m128i code = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i + 1));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(first, e), _mm_cmpeq_epi8(second, x)),
                     _mm_and_si128(_mm_cmpeq_epi8(first, j), _mm_cmpeq_epi8(second, f))),
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(first, h), _mm_cmpeq_epi8(second, t)),
                     _mm_and_si128(_mm_cmpeq_epi8(lead, ff), _mm_cmpeq_epi8(code, d8))));
    const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(hits));
    if (mask == 0) continue;
    const int64_t found = FirstSurvivor(bytes.data(), i, mask);
    if (found >= 0) return found;
  }
#endif
  for (; i < candidates; ++i) {
    const uint8_t c = identifiers[i];
    if ((c == 'E' || c == 'J' || c == 'h') && IsIdentifier(identifiers + i)) return static_cast<int64_t>(i);
    if (bytes[i] == 0xFF && IsOtherStart(bytes.data() + i)) return static_cast<int64_t>(i);
  }
  return -1;
}

namespace {

// Whether the scan stops at an FF followed by `code`: the end marker, or a pair that
// cannot occur in entropy-coded data. Stuffing, restart markers, fill bytes (FF FF) and
// the table and scan segments between progressive scans all let it go on.
bool StopsScan(uint8_t code) { return code == 0xD9 || CannotFollowFFInScan(code); }

// Index of the first FF below `count` whose next byte stops the scan, or `count`.
// `bytes` must hold count + 1 bytes.
size_t ScalarScanStop(const uint8_t* bytes, size_t from, size_t count) {
  for (size_t i = from; i < count; ++i) {
    if (bytes[i] == 0xFF && StopsScan(bytes[i + 1])) return i;
  }
  return count;
}

#if defined(__x86_64__)
// The same test 32 positions at a time. Real photographs hold an FF every couple of hundred
// bytes and a run of fill bytes may hold millions: neither costs a stop here, only the
// pair that ends the scan does.
__attribute__((target("avx2"))) size_t ScanStopAvx2(const uint8_t* bytes, size_t count) {
  const __m256i ff = _mm256_set1_epi8(static_cast<char>(0xFF));
  const __m256i two = _mm256_set1_epi8(2);
  const __m256i rangeTop = _mm256_set1_epi8(static_cast<char>(0xBF - 2));
  const __m256i d8 = _mm256_set1_epi8(static_cast<char>(0xD8));
  const __m256i d9 = _mm256_set1_epi8(static_cast<char>(0xD9));
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i lead = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    const __m256i isFF = _mm256_cmpeq_epi8(lead, ff);
    if (_mm256_testz_si256(isFF, isFF)) continue;
    const __m256i code = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 1));
    // code - 2 <= 0xBD unsigned: 02..BF; 00 and 01 wrap round to the top.
    const __m256i shifted = _mm256_sub_epi8(code, two);
    const __m256i inRange = _mm256_cmpeq_epi8(_mm256_max_epu8(shifted, rangeTop), rangeTop);
    const __m256i stops = _mm256_or_si256(inRange, _mm256_or_si256(_mm256_cmpeq_epi8(code, d8), _mm256_cmpeq_epi8(code, d9)));
    const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(isFF, stops)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  return ScalarScanStop(bytes, i, count);
}
#endif

size_t ScanStopIn(const uint8_t* bytes, size_t count) {
#if defined(__x86_64__)
  if (HasAvx2) return ScanStopAvx2(bytes, count);
#endif
  size_t i = 0;
  // Whole words without any FF cannot hold a stop.
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    const uint64_t inverted = ~word;
    if (((inverted - 0x0101010101010101ULL) & ~inverted & 0x8080808080808080ULL) == 0) continue;
    const size_t stop = ScalarScanStop(bytes, i, i + 8);
    if (stop < i + 8) return stop;
  }
  return ScalarScanStop(bytes, i, count);
}

constexpr int64_t MaxSize = static_cast<int64_t>(TJpegCarver::MaxPictureSize);

}  // namespace

namespace {

#if defined(__SSE2__)
// A chain of header segments this short, this many in a row, is walked through a table of
// steps worked out for 64 places at once (TinySteps).
constexpr int64_t TinySegment = 16;
constexpr int TinyRun = 3;
// Places a step table covers, and the bytes it reads: each place's four header bytes.
constexpr int64_t StepPlaces = 64;
constexpr int64_t StepReach = StepPlaces + 3;

struct THeaderKinds {
  __m128i Lengthless;  ///< markers 00 and 01, D0 to D9, which have no length
  __m128i Passed;      ///< FF, then a marker the walk goes past: not D8 (a start) nor DA (the scan)
};

// The kind of 16 headers, from their first and second bytes.
__attribute__((always_inline)) inline THeaderKinds HeaderKinds(__m128i lead, __m128i marker) {
  // Unsigned "at most" as min(x, top) == x.
  const __m128i fromD0 = _mm_sub_epi8(marker, _mm_set1_epi8(static_cast<char>(0xD0)));
  const __m128i lengthless = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(marker, _mm_set1_epi8(1)), marker),
                                          _mm_cmpeq_epi8(_mm_min_epu8(fromD0, _mm_set1_epi8(9)), fromD0));
  const __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(marker, _mm_set1_epi8(static_cast<char>(0xD8))),
                                     _mm_cmpeq_epi8(marker, _mm_set1_epi8(static_cast<char>(0xDA))));
  return {lengthless, _mm_andnot_si128(stops, _mm_cmpeq_epi8(lead, _mm_set1_epi8(static_cast<char>(0xFF))))};
}

// For each place k of the 64 from `at`, where the header walk goes from a header there,
// counted from `at`: k + 2 for a marker without a length, k + the length + 2 for a segment,
// when it is a header the walk passes and its segment is under 128 bytes; 0 where the walk
// would stop or take a longer step (its own loop judges those). The place itself, not the
// step, so that each next place is one load from the last. `at` must hold StepReach bytes.
void TinySteps(const uint8_t* at, uint8_t* next) {
  const __m128i two = _mm_set1_epi8(2);
  const __m128i longest = _mm_set1_epi8(125);
  const __m128i zero = _mm_setzero_si128();
  const __m128i sixteen = _mm_set1_epi8(16);
  __m128i place = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (int64_t k = 0; k < StepPlaces; k += 16, place = _mm_add_epi8(place, sixteen)) {
    const __m128i lead = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k));
    const __m128i marker = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k + 1));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k + 2));
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k + 3));
    const auto [lengthless, passed] = HeaderKinds(lead, marker);
    const __m128i shortSegment =
        _mm_and_si128(_mm_cmpeq_epi8(high, zero), _mm_cmpeq_epi8(_mm_min_epu8(low, longest), low));
    const __m128i step = _mm_or_si128(_mm_and_si128(lengthless, two), _mm_andnot_si128(lengthless, _mm_add_epi8(low, two)));
    const __m128i taken = _mm_and_si128(passed, _mm_or_si128(lengthless, shortSegment));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(next + k), _mm_and_si128(taken, _mm_add_epi8(place, step)));
  }
}

// The smallest segments, 2 bytes (a marker without a length) and 4 bytes (a length of 2),
// are what the densest hostile chains are made of, and they keep the walk on every other
// byte. Over 64 such places (128 bytes) which ones the walk passes follows from bit
// arithmetic instead of 64 dependent loads: a 4-byte step skips the place after it unless
// that step was itself skipped, the recurrence of backslashes escaping the character after
// them in a JSON string, which a subtraction solves for a whole word at once.
constexpr int64_t PairPlaces = 64;
constexpr int64_t PairBytes = 2 * PairPlaces;
constexpr int64_t PairReach = PairBytes + 2;  // bytes read: the last place's four header bytes

struct TPairWalk {
  uint64_t Marks[2] = {0, 0};  ///< bit k of word k / 64: the walk passes a header at byte k
  int64_t Last = 0;            ///< the last of those bytes
  int64_t Next = 0;            ///< the byte it goes on from: past the block, or a header it cannot judge
};

// Which of the 64 places from `at` (which must hold PairReach bytes) the walk from place 0
// passes while every header it meets starts a 2-byte or 4-byte segment: bit j for byte 2j.
// Sets `next` to the byte it goes on from.
__attribute__((always_inline)) inline uint64_t PassedPairPlaces(const uint8_t* at, int64_t& next) {
  const __m128i lowByte = _mm_set1_epi16(0x00FF);
  const __m128i two = _mm_set1_epi8(2);
  const __m128i zero = _mm_setzero_si128();
  uint64_t twoByte = 0;
  uint64_t fourByte = 0;
  for (int64_t k = 0; k < PairPlaces; k += 16) {
    // Place j's header is bytes 2j to 2j + 3: its lead and marker are the even and odd bytes
    // from 2j, its length the even and odd bytes from 2j + 2.
    const auto* from = at + 2 * k;
    const __m128i here0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i here1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    const __m128i next0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2));
    const __m128i next1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 18));
    const __m128i lead = _mm_packus_epi16(_mm_and_si128(here0, lowByte), _mm_and_si128(here1, lowByte));
    const __m128i marker = _mm_packus_epi16(_mm_srli_epi16(here0, 8), _mm_srli_epi16(here1, 8));
    const __m128i high = _mm_packus_epi16(_mm_and_si128(next0, lowByte), _mm_and_si128(next1, lowByte));
    const __m128i low = _mm_packus_epi16(_mm_srli_epi16(next0, 8), _mm_srli_epi16(next1, 8));
    const auto [lengthless, passed] = HeaderKinds(lead, marker);
    // A length of 0 or 1 steps onto its own length bytes, where the walk stops: the table
    // walk takes those.
    const __m128i lengthTwo = _mm_and_si128(_mm_cmpeq_epi8(high, zero), _mm_cmpeq_epi8(low, two));
    const __m128i isTwo = _mm_and_si128(passed, lengthless);
    const __m128i isFour = _mm_and_si128(passed, _mm_andnot_si128(lengthless, lengthTwo));
    twoByte |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(isTwo))) << k;
    fourByte |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(isFour))) << k;
  }
  // Skipped places: skipped[j + 1] = fourByte[j] && !skipped[j], with place 0 passed.
  constexpr uint64_t OddBits = 0xAAAA'AAAA'AAAA'AAAAull;
  const uint64_t code = (((fourByte << 1) | OddBits) - fourByte) ^ OddBits;
  uint64_t passedPlaces = ~(code ^ fourByte);
  // Up to the first passed header of another kind, which the table walk takes on from.
  const uint64_t other = passedPlaces & ~(twoByte | fourByte);
  if (other != 0) {
    passedPlaces &= (other & (0 - other)) - 1;
    next = 2 * __builtin_ctzll(other);
  } else {
    // The last place's 4-byte step (when it was taken) reaches one place past the block.
    next = PairBytes + 2 * static_cast<int64_t>((code & fourByte) >> 63);
  }
  return passedPlaces;
}

// Bit j of the low 32 bits to bit 2j: places of a pair walk to bytes.
uint64_t SpreadPairs(uint64_t bits) {
  bits &= 0xFFFF'FFFFull;
  bits = (bits | bits << 16) & 0x0000'FFFF'0000'FFFFull;
  bits = (bits | bits << 8) & 0x00FF'00FF'00FF'00FFull;
  bits = (bits | bits << 4) & 0x0F0F'0F0F'0F0F'0F0Full;
  bits = (bits | bits << 2) & 0x3333'3333'3333'3333ull;
  return (bits | bits << 1) & 0x5555'5555'5555'5555ull;
}

// The walk from a header at `at` through the next 128 bytes (it reads PairReach), while
// every header it passes starts a 2-byte or 4-byte segment.
TPairWalk WalkPairPlaces(const uint8_t* at) {
  TPairWalk walk;
  const uint64_t passed = PassedPairPlaces(at, walk.Next);
  if (passed == 0) return walk;
  walk.Marks[0] = SpreadPairs(passed);
  walk.Marks[1] = SpreadPairs(passed >> 32);
  walk.Last = 2 * (63 - __builtin_clzll(passed));
  return walk;
}

#if defined(__x86_64__)
// The same, where the processor multiplies without carries: a number so multiplied by itself
// has its bits spread apart, which spares the spreading shifts and masks (a tenth of the
// walk on image c).
__attribute__((target("pclmul,sse4.1"))) TPairWalk WalkPairPlacesClmul(const uint8_t* at) {
  TPairWalk walk;
  const uint64_t passed = PassedPairPlaces(at, walk.Next);
  if (passed == 0) return walk;
  const __m128i places = _mm_cvtsi64_si128(static_cast<long long>(passed));
  const __m128i marks = _mm_clmulepi64_si128(places, places, 0);
  walk.Marks[0] = static_cast<uint64_t>(_mm_cvtsi128_si64(marks));
  walk.Marks[1] = static_cast<uint64_t>(_mm_extract_epi64(marks, 1));
  walk.Last = 2 * (63 - __builtin_clzll(passed));
  return walk;
}

const bool HasClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif

TPairWalk WalkPairPlacesHere(const uint8_t* at, bool anyProcessor) {
#if defined(__x86_64__)
  if (HasClmul && !anyProcessor) return WalkPairPlacesClmul(at);
#endif
  return WalkPairPlaces(at);
}
#endif

}  // namespace

size_t TJpegCarver::FindScanStop(const uint8_t* bytes, size_t count) { return ScanStopIn(bytes, count); }

int64_t TJpegCarver::WalkSmallestSegments(const uint8_t* at, uint64_t (&passed)[2], bool anyProcessor) {
#if defined(__SSE2__)
  const TPairWalk walk = WalkPairPlacesHere(at, anyProcessor);
  passed[0] = walk.Marks[0];
  passed[1] = walk.Marks[1];
  return walk.Next;
#else
  (void)anyProcessor;
  passed[0] = passed[1] = 0;
  int64_t k = 0;
  while (k < 128 && at[k] == 0xFF && at[k + 1] != 0xD8 && at[k + 1] != 0xDA) {
    int64_t step = 0;
    if (IsLengthless(at[k + 1])) {
      step = 2;
    } else if (at[k + 2] == 0 && at[k + 3] == 2) {
      step = 4;
    } else {
      break;
    }
    passed[k / 64] |= uint64_t{1} << (k % 64);
    k += step;
  }
  return k;
#endif
}

TJpegCarver::TPathMarks::~TPathMarks() {
  FreePages(Words, Reach / 8);
}

void TJpegCarver::TPathMarks::Map() {
  void* memory = AllocatePages(Reach / 8);
  if (memory == nullptr) throw std::bad_alloc();
  Words = static_cast<uint64_t*>(memory);
}

template <typename TEach>
void TJpegCarver::TPathMarks::ForWords(int64_t from, int64_t to, TEach each) {
  // Ranges are shorter than the reach, so no word is visited twice.
  for (int64_t at = from; at < to;) {
    const auto bit = static_cast<uint64_t>(at) % static_cast<uint64_t>(Reach);
    const uint64_t inWord = std::min<uint64_t>(64 - bit % 64, static_cast<uint64_t>(to - at));
    const uint64_t mask = (inWord == 64 ? ~uint64_t{0} : (uint64_t{1} << inWord) - 1) << (bit % 64);
    each(bit / 64, mask);
    at += static_cast<int64_t>(inWord);
  }
}

void TJpegCarver::TPathMarks::Clear(int64_t from, int64_t to) {
  ForWords(from, to, [this](uint64_t word, uint64_t mask) { Words[word] &= ~mask; });
}

void TJpegCarver::TPathMarks::ClearWords(int64_t from, int64_t to) {
  if (from >= to) return;
  constexpr uint64_t words = Reach / 64;
  const uint64_t first = (static_cast<uint64_t>(from) & (Reach - 1)) / 64;
  const uint64_t count = static_cast<uint64_t>(to - 1) / 64 - static_cast<uint64_t>(from) / 64 + 1;
  const uint64_t head = std::min(count, words - first);
  std::memset(Words + first, 0, head * sizeof(uint64_t));
  if (count > head) std::memset(Words, 0, (count - head) * sizeof(uint64_t));
}

void TJpegCarver::TPathMarks::SetEveryOther(int64_t from, int64_t to) {
  // Reach is even, so every position of the run has the parity of `from` in its word too.
  const uint64_t pattern = (from & 1) != 0 ? 0xAAAAAAAAAAAAAAAAULL : 0x5555555555555555ULL;
  ForWords(from, to, [&](uint64_t word, uint64_t mask) { Words[word] |= mask & pattern; });
}

void TJpegCarver::TPathMarks::Add(const TPathMarks& other, int64_t from, int64_t to) {
  ForWords(from, to, [&](uint64_t word, uint64_t mask) { Words[word] |= other.Words[word] & mask; });
}

void TJpegCarver::Run() {
  if (Window.Position == 0 && !Aborted()) Joiner.ReadFileSystem();
  for (;;) {
    // Here every start before Position has been judged: past a kept picture, one byte past a
    // dropped carve's start, or past the positions the last search step ruled out.
    Window.NoteSearched(Window.Position);
    if (Aborted() || Window.AtEnd()) return;
    PictureComplete = false;
    if (!SearchStep()) continue;
    Marks.Allocate();
    Memo.Allocate();
    TWalk walk;
    walk.Start = Window.Position;
    walk.At = walk.Start + 2;
    // Until this carve is done its bytes may be read again: kept if it completes, searched
    // again from the byte after its start if it is dropped.
    Window.KeepFrom(walk.Start);
    const TCarveEnd end = Carve(walk);
    if (end == TCarveEnd::Aborted) return;
    if (end == TCarveEnd::Complete && !FoundByIdentifier && !OtherStartHolds(walk)) {
      // Not a picture after all: the search goes on at the byte after this start, as after
      // a dropped carve. Its path ended in an end marker, which the memo does not hold.
      ClearMarks(walk);
      Window.Position = walk.Start + 1;
    } else if (end == TCarveEnd::Complete) {
      ClearMarks(walk);
      PictureComplete = true;
      Joiner.NotePictureStart(walk.Start);
      // One file per start: the joined picture takes the broken carve's place.
      if (!RestartsOutOfOrder(walk) || !KeepJoined(walk)) KeepPicture(walk);
      Window.Position = walk.At;
    } else {
      Remember(walk, end);
      if (walk.Scanning && (end == TCarveEnd::Broken || end == TCarveEnd::Oversize)) KeepJoined(walk);
      Window.Position = walk.Start + 1;
    }
  }
}

// One step of the search: true with Position at a picture start, or false with Position
// moved on past positions that are not starts.
bool TJpegCarver::SearchStep() {
  constexpr size_t reach = IdentifierOffset + IdentifierWindow;
  Window.KeepFrom(Window.Position);
  // A piece whose reader found no start in it is passed without a look at its bytes.
  if (Window.PassStartless()) return false;
  const std::span<const uint8_t> bytes = Window.FromPosition(reach);
  if (bytes.size() < reach) {
    // The volume ends before a whole identifier: no picture can start here any more.
    Window.Position += static_cast<int64_t>(bytes.size());
    return false;
  }
  const size_t lastCandidate = std::min(bytes.size() - reach, SliceBytes);
  // Whole pieces were searched by the thread that read them, while their bytes were in its
  // processor's cache; only the stretches across a piece's end are searched here.
  int64_t found = Window.JudgedStart(static_cast<int64_t>(lastCandidate));
  if (found == TScanWindow::NotJudged) found = FindFirstStart(bytes, lastCandidate);
  if (found >= 0) {
    FoundByIdentifier = IsIdentifier(bytes.data() + found + IdentifierOffset);
    Window.Position += found;
    // Judged up to the start the carve begins at: a run that ends inside the carve got here.
    Window.NoteSearched(Window.Position);
    return true;
  }
  Window.Position += static_cast<int64_t>(lastCandidate) + 1;
  return false;
}

TJpegCarver::TCarveEnd TJpegCarver::Carve(TWalk& walk) {
  for (;;) {
    const TCarveEnd end = walk.Scanning ? ScanEntropyCoded(walk) : WalkHeaders(walk);
    if (end != TCarveEnd::EnterScan) return end;
  }
}

bool TJpegCarver::JoinMemo(TWalk& walk, TCarveEnd& end) {
  walk.Joined = true;
  walk.At = Last.To;
  if (Last.ScanFrom >= 0) {
    // The two scans overlap or touch: together they are one stretch of scan positions.
    const int64_t from = walk.ScanFrom >= 0 ? std::min(walk.ScanFrom, Last.ScanFrom) : Last.ScanFrom;
    walk.ScanFrom = std::max(from, walk.Start);
    walk.Scanning = true;
  }
  if (Last.End != TCarveEnd::Oversize) {
    end = Last.End;
    return true;
  }
  // The remembered carve was dropped for its size; this one started later and is smaller
  // by as much, so it passes the limit there too only if it is already over.
  if (walk.At - walk.Start > MaxSize) {
    end = TCarveEnd::Oversize;
    return true;
  }
  return false;
}

TJpegCarver::TCarveEnd TJpegCarver::WalkHeaders(TWalk& walk) {
  for (;;) {
    if (Aborted()) return TCarveEnd::Aborted;
    Window.Position = walk.At;
    const std::span<const uint8_t> bytes = Window.FromPosition(4);
    if (bytes.size() < 4) return TCarveEnd::DataEnded;
    const int64_t base = walk.At;
    // A chain of tiny segments can be millions long: the loop below keeps its state in
    // locals and writes it back once, wherever it leaves.
    const bool mayJoin = !walk.Joined && Last.Valid;
    const int64_t joinFrom = mayJoin ? Last.From - base : 0;
    const int64_t joinTo = mayJoin ? Last.To - base : 0;
    const int64_t sizeLeft = walk.Start + MaxSize - base;  // past this the carve is too big
    TWalk::TMarked& marked = walk.Marked[walk.Joined ? 1 : 0];
    int64_t firstMark = -1;
    int64_t lastMark = -1;
    int64_t i = 0;
    // Marks gather in a register word: one store per 64 positions, not a chain of
    // read-modify-writes on the same word.
    int64_t markWord = -1;
    uint64_t markBits = 0;
    const auto mark = [&](int64_t at) {
      const int64_t word = at >> 6;
      if (word != markWord) {
        if (markBits != 0) Marks.SetWord(markWord << 6, markBits);
        markWord = word;
        markBits = 0;
      }
      markBits |= uint64_t{1} << (at & 63);
    };
    // 64 marks from `at` at once, straight into the words they fall in.
    const auto markBits64 = [&](int64_t at, uint64_t bits) {
      if (bits == 0) return;
      const int64_t shift = at & 63;
      Marks.SetWord(at - shift, bits << shift);
      if (shift != 0) Marks.SetWord(at - shift + 64, bits >> (64 - shift));
    };
    const auto leave = [&](TCarveEnd end) {
      if (markBits != 0) Marks.SetWord(markWord << 6, markBits);
      markBits = 0;
      walk.At = base + i;
      if (lastMark >= 0) {
        if (marked.From == marked.To) marked.From = base + firstMark;
        marked.To = base + lastMark + 1;
      }
      return end;
    };
    const auto size = static_cast<int64_t>(bytes.size());
    const uint8_t* data = bytes.data();
    // Walks the segments whose headers lie in `bytes` without asking the window again.
    for (;;) {
      // Ordinary segments, where no join can happen, the header is in hand and the carve
      // is within its size, go through this loop; all else through the checks below.
      int64_t fastEnd = std::min(size - 3, sizeLeft + 1);
      if (i < joinTo) fastEnd = std::min(fastEnd, joinFrom);
      if (i < fastEnd) {
        const int64_t entry = i;
        int64_t previous = -1;
#if defined(__SSE2__)
        int tiny = 0;
        alignas(16) uint8_t nextPlace[StepPlaces];
#endif
        while (i < fastEnd) {
          const uint8_t* header = data + i;
          // The next header's place depends on this one: everything below sits on that chain
          // of dependent loads, so the header comes in one load, the kind is worked out by
          // arithmetic rather than a table load, and the step is masked rather than branched
          // (a branch mispredicts on every change of kind in a mixed chain).
          uint32_t word;
          std::memcpy(&word, header, sizeof word);
          const uint8_t lead = header[0];
          const uint8_t marker = header[1];
          if (lead != 0xFF || marker == 0xD8 || marker == 0xDA) break;
          const int64_t length = static_cast<int64_t>(__builtin_bswap32(word) & 0xFFFF);
          const bool twoBytes = marker < 0x02 || static_cast<uint8_t>(marker - 0xD0) <= 0x09;
          const int64_t segment = (length & -static_cast<int64_t>(!twoBytes)) + 2;
          if (size - i < segment) break;
          mark(base + i);
          previous = i;
          i += segment;
#if defined(__SSE2__)
          // A long chain of tiny segments (a hostile image can hold millions) goes faster
          // through a table of where the walk goes from each of 64 places, worked out at
          // once: then one byte load stands between one header and the next.
          tiny = segment <= TinySegment ? tiny + 1 : 0;
          if (tiny < TinyRun) continue;
          tiny = 0;
          bool inTable = true;
          int pairWait = 0;
          int pairBackoff = 4;
          while (inTable && fastEnd - i >= StepPlaces && size - i >= StepReach) {
            // The smallest segments go 128 bytes at a time; a chain of other sizes gets more
            // and more table blocks before they are tried again, so that trying costs it little.
            if (pairWait == 0 && fastEnd - i >= PairBytes && size - i >= PairReach) {
              const TPairWalk pairs = WalkPairPlacesHere(data + i, false);
              if (pairs.Next >= PairBytes / 4) {
                markBits64(base + i, pairs.Marks[0]);
                markBits64(base + i + 64, pairs.Marks[1]);
                previous = i + pairs.Last;
                i += pairs.Next;
                pairBackoff = 4;
                // A header of another kind, often where the chain ends: the loop above judges it.
                if (pairs.Next < PairBytes) break;
                continue;
              }
              pairWait = pairBackoff;
              pairBackoff = std::min(2 * pairBackoff, 64);
            } else if (pairWait > 0) {
              --pairWait;
            }
            TinySteps(data + i, nextPlace);
            const int64_t from = i;
            int64_t k = 0;
            do {
              const int64_t next = nextPlace[k];
              if (next == 0 || size - from - k < next - k) {
                inTable = false;
                break;
              }
              mark(base + from + k);
              previous = from + k;
              k = next;
            } while (k < StepPlaces);
            i = from + k;
          }
#endif
        }
        if (previous >= 0) {
          if (firstMark < 0) firstMark = entry;
          lastMark = previous;
          if (i > sizeLeft) return leave(TCarveEnd::Oversize);
          if (i >= size) {
            leave(TCarveEnd::Broken);
            break;
          }
          continue;
        }
      }
      if (i >= joinFrom && i < joinTo && Memo.Test(base + i)) {
        leave(TCarveEnd::Broken);
        TCarveEnd end = TCarveEnd::Broken;
        if (JoinMemo(walk, end)) return end;
        if (walk.Scanning) return TCarveEnd::EnterScan;
        break;
      }
      if (size - i < 4) {
        leave(TCarveEnd::Broken);
        break;
      }
      if (firstMark < 0) firstMark = i;
      mark(base + i);
      lastMark = i;
      const uint8_t* header = bytes.data() + i;
      const uint8_t marker = header[1];
      // Not a segment, or a new picture's start: this carve is broken.
      if (header[0] != 0xFF || marker == 0xD8) return leave(TCarveEnd::Broken);
      if (IsLengthless(marker)) {
        i += 2;
        if (i > sizeLeft) return leave(TCarveEnd::Oversize);
        // Runs of lengthless markers: a crafted chain may be millions long, so they are
        // walked in a tight loop and marked in whole words.
        const int64_t runFrom = i;
        while (size - i >= 4 && (i < joinFrom || i >= joinTo) && bytes[i] == 0xFF &&
               IsLengthless(bytes[i + 1]) && bytes[i + 1] != 0xD8 && i < sizeLeft - 1) {
          i += 2;
        }
        if (i > runFrom) {
          Marks.SetEveryOther(base + runFrom, base + i);
          lastMark = i - 2;
        }
      } else {
        const int64_t segment = header[2] * 256 + header[3] + 2;
        if (size - i < segment) {
          // The segment runs on past these bytes: only ask that the volume holds it.
          Window.Position = base + i;
          if (!Window.Holds(segment)) return leave(TCarveEnd::DataEnded);
        }
        i += segment;
        if (marker == 0xDA) {
          leave(TCarveEnd::EnterScan);
          walk.Scanning = true;
          if (walk.ScanFrom < 0) walk.ScanFrom = walk.At;
          return TCarveEnd::EnterScan;
        }
      }
      if (i > sizeLeft) return leave(TCarveEnd::Oversize);
      if (i >= size) {
        leave(TCarveEnd::Broken);
        break;
      }
    }
  }
}

TJpegCarver::TCarveEnd TJpegCarver::ScanEntropyCoded(TWalk& walk) {
  for (;;) {
    if (Aborted()) return TCarveEnd::Aborted;
    const int64_t at = walk.At;
    if (!walk.Joined && Last.Valid && Last.ScanFrom >= 0 && at >= Last.ScanFrom && at <= Last.To) {
      TCarveEnd end = TCarveEnd::Broken;
      if (JoinMemo(walk, end)) return end;
      continue;
    }
    Window.Position = at;
    const std::span<const uint8_t> bytes = Window.FromPosition(2);
    if (bytes.size() < 2) return TCarveEnd::DataEnded;
    const int64_t used = at - walk.Start;
    if (used >= MaxSize) {
      // The next byte taken passes the limit: only a pair that ends the scan here can still
      // end it another way.
      if (bytes[0] == 0xFF && bytes[1] == 0xD9) {
        walk.At = at + 2;
        return TCarveEnd::Complete;
      }
      if (bytes[0] == 0xFF && CannotFollowFFInScan(bytes[1])) return TCarveEnd::Broken;
      walk.At = at + 1;
      return TCarveEnd::Oversize;
    }
    // Pairs whose first byte may be taken: both bytes in hand, within the slice and the
    // size limit, and short of the remembered scan, which is joined rather than walked again.
    size_t pairs = std::min({bytes.size() - 1, SliceBytes, static_cast<size_t>(MaxSize - used)});
    if (!walk.Joined && Last.Valid && Last.ScanFrom > at) {
      pairs = std::min(pairs, static_cast<size_t>(Last.ScanFrom - at));
    }
    const size_t stop = ScanStopIn(bytes.data(), pairs);
    if (stop < pairs) {
      if (bytes[stop + 1] == 0xD9) {
        walk.At = at + static_cast<int64_t>(stop) + 2;
        return TCarveEnd::Complete;
      }
      walk.At = at + static_cast<int64_t>(stop);
      return TCarveEnd::Broken;
    }
    walk.At = at + static_cast<int64_t>(pairs);
  }
}

void TJpegCarver::Remember(const TWalk& walk, TCarveEnd end) {
  int64_t marksTo = std::max(walk.Marked[0].To, walk.Marked[1].To);
  if (walk.Joined) {
    // The remembered path from here on is this carve's path too: marks before this start
    // can never be reached again, the ones after it stay.
    Memo.Clear(Last.From, walk.Start);
    for (const TWalk::TMarked& marked : walk.Marked) Memo.Add(Marks, marked.From, marked.To);
    ClearMarks(walk);
    marksTo = std::max(marksTo, Last.MarksTo);
  } else {
    // The memo holds the last carve's marks and no others (a joined carve's included), so
    // whole words go: the swap hands them to the next walk empty.
    if (Last.Valid) Memo.ClearWords(Last.From, Last.MarksTo);
    Memo.Swap(Marks);
  }
  Last.Valid = true;
  Last.MarksTo = marksTo;
  Last.From = walk.Start;
  Last.To = walk.At;
  Last.ScanFrom = walk.Scanning ? walk.ScanFrom : -1;
  Last.End = end;
}

void TJpegCarver::ClearMarks(const TWalk& walk) {
  for (const TWalk::TMarked& marked : walk.Marked) Marks.Clear(marked.From, marked.To);
}

bool TJpegCarver::OtherStartHolds(const TWalk& walk) {
  const std::span<const uint8_t> picture = Window.Range(walk.Start, walk.At);
  // A picture that carries an identifier in one of its header segments is the identifier
  // rules' to find (from two bytes before that segment, as they always have): they keep
  // it exactly as before, so this start steps aside for it.
  for (size_t at = 2; picture.size() - at >= 4 && picture[at] == 0xFF;) {
    const uint8_t marker = picture[at + 1];
    if (marker == 0xDA) break;
    if (IsLengthless(marker)) {
      at += 2;
      continue;
    }
    if (picture.size() - at - 4 >= static_cast<size_t>(IdentifierWindow) && IsIdentifier(picture.data() + at + 4)) {
      return false;
    }
    at += 2 + (size_t{picture[at + 2]} << 8 | picture[at + 3]);
    if (at >= picture.size()) break;
  }
  if (walk.At == RejectedEnd && RejectedAtEnd >= MaxRejectedAtOneEnd) return false;
  // The restart markers cost one pass over the bytes and turn down most junk that happens
  // to end in an end marker; only what passes them is decoded.
  ++DecodeChecks;
  if (CheckRestartMarkers(picture).InOrder && CheckJpegDecodes(picture).Decodes) return true;
  RejectedAtEnd = walk.At == RejectedEnd ? RejectedAtEnd + 1 : 1;
  RejectedEnd = walk.At;
  return false;
}

bool TJpegCarver::RestartsOutOfOrder(const TWalk& walk) {
  // Only a picture with a restart interval has markers to check; finding that out costs a
  // walk over its header segments (a copy of them at most, where the window's memory breaks),
  // not over its scan. Headers longer than HeaderReach are taken to define none.
  constexpr int64_t HeaderReach = 256 * 1024;
  const std::span<const uint8_t> headers = Window.Range(walk.Start, std::min(walk.At, walk.Start + HeaderReach));
  bool interval = false;
  for (size_t at = 2; at + 6 <= headers.size() && headers[at] == 0xFF;) {
    const uint8_t marker = headers[at + 1];
    if (marker == 0xDA) break;
    if (IsLengthless(marker)) {
      at += 2;
      continue;
    }
    if (marker == 0xDD) interval = (headers[at + 4] | headers[at + 5]) != 0;
    at += 2 + (size_t{headers[at + 2]} << 8 | headers[at + 3]);
  }
  if (!interval) return false;
  return !CheckRestartMarkers(Window.Range(walk.Start, walk.At)).InOrder;
}

bool TJpegCarver::KeepJoined(const TWalk& walk) {
  // Many starts can lead to one break (nested starts, a remembered path): one try is enough.
  if (walk.At == LastFailedJoin) return false;
  const int64_t searched = static_cast<int64_t>(Window.BytesSearched.load(std::memory_order_relaxed));
  if (!Joiner.TryJoin(walk.Start, walk.At, searched, JoinedBytes, Pieces)) {
    LastFailedJoin = walk.At;
    return false;
  }
  WrittenBytes = Joiner.WrittenBytes;
  Keep(JoinedBytes, static_cast<uint64_t>(walk.Start));
  Pieces.clear();
  return true;
}

void TJpegCarver::KeepPicture(const TWalk& walk) {
  if (walk.Joined) {
    // The remembered path led into this picture; no later carve starts before its end.
    Memo.Clear(Last.From, Last.MarksTo);
    Last.Valid = false;
  }
  std::span<const uint8_t> picture = Window.Range(walk.Start, walk.At);
  // Only the identifier made this a start: when the segment it belongs to is not the first
  // of its picture, the two bytes before it are not the start marker a viewer needs.
  WrittenBytes = 0;
  if (picture[0] != 0xFF || picture[1] != 0xD8) {
    Patched.assign(picture.begin(), picture.end());
    Patched[0] = 0xFF;
    Patched[1] = 0xD8;
    picture = Patched;
    WrittenBytes = 2;
  }
  Window.NoteReached(walk.At);
  Keep(picture, static_cast<uint64_t>(walk.Start));
}

}  // namespace fennolux
