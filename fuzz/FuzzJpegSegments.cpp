// SPDX-License-Identifier: GPL-3.0-or-later
// Walks the marker segments of arbitrary bytes, once for APP1 only and once wanting every code.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "metadata/Errors.h"
#include "metadata/JpegHeaderParser.h"

namespace {

void Walk(std::span<const uint8_t> bytes, const std::bitset<256>& wanted) {
  fennolux::TByteStream stream(bytes);
  try {
    fennolux::TJPEGHeaderParser parser(stream, wanted);
    // Every step reads at least two bytes, so a walk can never take more steps than that.
    for (size_t steps = 0; parser.MoveNext(); ++steps) {
      const fennolux::TFoundJPEGSegment* segment = parser.Current();
      if (segment == nullptr || segment->Payload.size() > 65535 || !wanted.test(segment->MarkerCode) || steps > bytes.size())
        std::abort();
      (void)fennolux::IsExifBlock(*segment);
    }
    if (parser.Current() != nullptr || parser.MoveNext()) std::abort();
  } catch (const fennolux::EReadError&) {
  } catch (const fennolux::EInvalidJPEGHeader&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  std::bitset<256> app1;
  app1.set(fennolux::JpegMarker::APP1);
  Walk(bytes, app1);
  Walk(bytes, std::bitset<256>().set());
  return 0;
}
