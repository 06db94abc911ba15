#include "tessaly/base/zstd.h"

// For ZSTD_c_stableInBuffer.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <memory>
#include <utility>

namespace tessaly {

Result<std::string> ZstdFrame(std::string_view plain, ZstdOptions options, std::string_view what) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (cctx == nullptr ||
      ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, options.level)) != 0 ||
      ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, options.checksum ? 1 : 0)) !=
          0) {
    return std::unexpected(Errorf("{}: no compressor", what));
  }
  if (options.workers > 0) {
    (void)ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, options.workers);
  }
  for (const auto& [parameter, log] : {std::pair{ZSTD_c_hashLog, options.hashLog},
                                      std::pair{ZSTD_c_chainLog, options.chainLog}}) {
    if (log != 0 && ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), parameter, log)) != 0) {
      return std::unexpected(Errorf("{}: no compressor", what));
    }
  }
  // Bytes in memory stay where they are while the frame is made: the
  // compressor holds no window of its own, and the frame comes out a block
  // at a time into room that grows with it, not into room for the least
  // compressible input at once, which is all of it.
  if (ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(cctx.get(), plain.size())) != 0 ||
      (options.workers == 0 &&
       ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_stableInBuffer, 1)) != 0)) {
    return std::unexpected(Errorf("{}: no compressor", what));
  }
  std::string packed;
  ZSTD_inBuffer in{plain.data(), plain.size(), 0};
  const std::size_t block = ZSTD_CStreamOutSize();
  for (std::size_t left = 1; left != 0;) {
    const std::size_t done = packed.size();
    packed.resize_and_overwrite(done + block, [&](char* out, std::size_t) {
      ZSTD_outBuffer room{out + done, block, 0};
      left = ZSTD_compressStream2(cctx.get(), &room, &in, ZSTD_e_end);
      return done + room.pos;
    });
    if (ZSTD_isError(left) != 0) {
      return std::unexpected(Errorf("{}: {}", what, ZSTD_getErrorName(left)));
    }
  }
  return packed;
}

Result<std::string> ZstdExpand(std::string_view packed, std::size_t size, std::string_view what) {
  std::string plain(size, '\0');
  const std::size_t n = ZSTD_decompress(plain.data(), plain.size(), packed.data(), packed.size());
  if (ZSTD_isError(n) != 0) return std::unexpected(Errorf("{}: {}", what, ZSTD_getErrorName(n)));
  if (n != size) {
    return std::unexpected(Errorf("{}: {} bytes where {} were declared", what, n, size));
  }
  return plain;
}

}  // namespace tessaly
