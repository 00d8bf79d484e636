// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/JpegDecodeCheck.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <vector>

namespace fennolux {
namespace {

struct TErrorManager : jpeg_error_mgr {
  jmp_buf Escape;
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  int64_t FailedAt = -1;
  int64_t McuRow = -1;
  char Message[JMSG_LENGTH_MAX] = {};
};

// Notes where decoding stands and leaves through the jump: for an error, which libjpeg
// cannot go on from, and for a warning, which it would go on from with made-up data. A
// message already set is the check's own.
[[noreturn]] void Fail(j_common_ptr common) {
  auto* errors = static_cast<TErrorManager*>(common->err);
  if (errors->Message[0] == 0) errors->format_message(common, errors->Message);
  auto* info = reinterpret_cast<j_decompress_ptr>(common);
  // The entropy decoder keeps its place in locals and hands it back between MCUs, so the
  // source's place may lag the fault by a few bytes; at the end of the data it is the end.
  errors->FailedAt = errors->msg_code == JWRN_JPEG_EOF || info->src == nullptr
                         ? static_cast<int64_t>(errors->Size)
                         : static_cast<int64_t>(errors->Size - info->src->bytes_in_buffer);
  // Past DSTATE_READY (jpegint.h) the frame has been accepted and the scans are being
  // read; a fault in the frame itself turns up before that.
  constexpr int DecompressReady = 202;
  if (common->global_state > DecompressReady) errors->McuRow = info->input_iMCU_row;
  std::longjmp(errors->Escape, 1);
}

// A progressive picture goes over its coefficients again in every scan: a made-up one with
// thousands of tiny scans would cost minutes. Real encoders write about ten.
constexpr int MaxScans = 500;

void OnProgress(j_common_ptr common) {
  auto* info = reinterpret_cast<j_decompress_ptr>(common);
  if (info->input_scan_number > MaxScans) {
    auto* errors = static_cast<TErrorManager*>(common->err);
    std::snprintf(errors->Message, sizeof errors->Message, "more than %d scans", MaxScans);
    Fail(common);
  }
}

void OnMessage(j_common_ptr common, int level) {
  // Level -1 is a warning (corrupt data, premature end); higher levels are trace output.
  if (level < 0) Fail(common);
}

// The parts of a frame header the restart check needs.
struct TFrame {
  bool Known = false;
  uint32_t Width = 0;
  uint32_t Height = 0;
  int MaxH = 1;
  int MaxV = 1;
  struct TComponent {
    uint8_t Id = 0;
    int H = 1;
    int V = 1;
  } Components[4];
  int Count = 0;
};

uint32_t CeilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// MCUs in a scan of `ids` (its component selectors): a scan of one component counts its
// blocks, an interleaved scan counts the MCUs of the whole frame. 0 when unknown.
uint64_t McusInScan(const TFrame& frame, const uint8_t* ids, int count) {
  if (!frame.Known || frame.Height == 0 || count < 1) return 0;
  if (count == 1) {
    for (int c = 0; c < frame.Count; ++c) {
      const TFrame::TComponent& component = frame.Components[c];
      if (component.Id != ids[0]) continue;
      const uint32_t width = CeilDiv(uint64_t{frame.Width} * component.H, frame.MaxH);
      const uint32_t height = CeilDiv(uint64_t{frame.Height} * component.V, frame.MaxV);
      return uint64_t{CeilDiv(width, 8)} * CeilDiv(height, 8);
    }
    return 0;
  }
  return uint64_t{CeilDiv(frame.Width, 8u * frame.MaxH)} * CeilDiv(frame.Height, 8u * frame.MaxV);
}

// Offset of the first scan's entropy-coded data: the byte after the first SOS segment, found
// by the header lengths. -1 when the headers do not lead to one.
int64_t FirstScanData(std::span<const uint8_t> picture) {
  size_t at = 2;
  while (at < picture.size() && picture.size() - at >= 4 && picture[at] == 0xFF) {
    const uint8_t marker = picture[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) return -1;
    const size_t length = size_t{picture[at + 2]} << 8 | picture[at + 3];
    if (length < 2) return -1;
    at += 2 + length;
    if (marker == 0xDA) return at <= picture.size() ? static_cast<int64_t>(at) : -1;
  }
  return -1;
}

}  // namespace

TDecodeVerdict CheckJpegDecodes(std::span<const uint8_t> picture) {
  TDecodeVerdict verdict;
  jpeg_decompress_struct info{};
  TErrorManager errors;
  info.err = jpeg_std_error(&errors);
  errors.error_exit = [](j_common_ptr common) { Fail(common); };
  errors.emit_message = OnMessage;
  errors.Data = picture.data();
  errors.Size = picture.size();
  // One row of output at most: at 1/8 scale a row is width / 8 pixels.
  std::vector<JSAMPLE> row;
  jpeg_create_decompress(&info);
  if (setjmp(errors.Escape) != 0) {
    jpeg_destroy_decompress(&info);
    verdict.Decodes = false;
    verdict.FailedAt = errors.FailedAt;
    verdict.Message = errors.Message;
    const int64_t scanData = FirstScanData(picture);
    if (scanData >= 0 && errors.McuRow >= 0 && errors.FailedAt >= scanData) {
      verdict.ScanOffset = errors.FailedAt - scanData;
      verdict.McuRow = errors.McuRow;
    }
    return verdict;
  }
  info.mem->max_memory_to_use = MaxDecodeMemory;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = OnProgress;
  info.progress = &progress;
  jpeg_mem_src(&info, picture.data(), static_cast<unsigned long>(picture.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    // Tables only, no picture.
    jpeg_destroy_decompress(&info);
    verdict.FailedAt = static_cast<int64_t>(picture.size());
    verdict.Message = "no frame in the data";
    return verdict;
  }
  info.scale_num = 1;
  info.scale_denom = 8;
  info.dct_method = JDCT_IFAST;
  info.do_fancy_upsampling = FALSE;
  info.do_block_smoothing = FALSE;
  // Grey output from a YCbCr picture takes Y as it is and skips the colour components'
  // inverse DCT (they are still entropy-decoded, which is what the check is for).
  if (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_GRAYSCALE) {
    info.out_color_space = JCS_GRAYSCALE;
  }
  jpeg_start_decompress(&info);
  row.resize(static_cast<size_t>(info.output_width) * static_cast<size_t>(info.output_components));
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  verdict.Decodes = true;
  return verdict;
}

TRestartVerdict CheckRestartMarkers(std::span<const uint8_t> picture) {
  TRestartVerdict verdict;
  const uint8_t* data = picture.data();
  const size_t size = picture.size();
  TFrame frame;
  uint32_t interval = 0;
  size_t at = 2;
  const auto wrong = [&](size_t where) {
    verdict.InOrder = false;
    verdict.FirstWrongAt = static_cast<int64_t>(where);
    return verdict;
  };
  // Header segments by their lengths; after each scan header, the scan's data to the next
  // marker that is neither stuffing, fill nor a restart marker.
  while (at < size && size - at >= 2) {
    if (data[at] != 0xFF) return verdict;
    const uint8_t marker = data[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xD9) return verdict;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    if (size - at < 4) return verdict;
    const size_t length = size_t{data[at + 2]} << 8 | data[at + 3];
    if (length < 2 || size - at - 2 < length) return verdict;
    const uint8_t* body = data + at + 4;
    const size_t bodySize = length - 2;
    const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frameHeader && bodySize >= 6) {
      frame = TFrame{};
      frame.Height = uint32_t{body[1]} << 8 | body[2];
      frame.Width = uint32_t{body[3]} << 8 | body[4];
      frame.Count = body[5];
      if (frame.Count >= 1 && frame.Count <= 4 && bodySize >= 6 + 3 * static_cast<size_t>(frame.Count)) {
        frame.Known = true;
        for (int c = 0; c < frame.Count; ++c) {
          const uint8_t* component = body + 6 + 3 * c;
          frame.Components[c] = {component[0], std::max(1, component[1] >> 4), std::max(1, component[1] & 0x0F)};
          frame.MaxH = std::max(frame.MaxH, frame.Components[c].H);
          frame.MaxV = std::max(frame.MaxV, frame.Components[c].V);
        }
      }
    } else if (marker == 0xDD && bodySize >= 2) {
      interval = uint32_t{body[0]} << 8 | body[1];
    }
    at += 2 + length;
    if (marker != 0xDA) continue;

    const int scanComponents = bodySize >= 1 ? body[0] : 0;
    uint8_t ids[4] = {};
    for (int c = 0; c < scanComponents && c < 4 && bodySize >= 1 + 2 * static_cast<size_t>(c + 1); ++c) {
      ids[c] = body[1 + 2 * c];
    }
    uint64_t restarts = 0;
    size_t scan = at;
    for (;;) {
      // The scan data runs to the end: the picture is cut short, which decoding shows.
      if (size - scan < 2) return verdict;
      if (data[scan] != 0xFF) {
        ++scan;
        continue;
      }
      const uint8_t code = data[scan + 1];
      if (code == 0x00 || code == 0xFF) {
        scan += code == 0x00 ? 2 : 1;
        continue;
      }
      if (code < 0xD0 || code > 0xD7) break;
      if (interval == 0 || code != 0xD0 + (restarts & 7)) return wrong(scan);
      ++restarts;
      scan += 2;
    }
    const uint64_t mcus = McusInScan(frame, ids, std::min(scanComponents, 4));
    if (interval != 0 && mcus != 0) {
      ++verdict.CheckedScans;
      if (restarts != (mcus + interval - 1) / interval - 1) return wrong(scan);
    }
    at = scan;
  }
  return verdict;
}

}  // namespace fennolux
