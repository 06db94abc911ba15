#include "tessaly/base/zstd.h"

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
  // The room the compressor may need is not filled first: it is written
  // over, and cut to what was written.
  std::string packed;
  std::size_t n = 0;
  packed.resize_and_overwrite(ZSTD_compressBound(plain.size()), [&](char* out, std::size_t room) {
    n = ZSTD_compress2(cctx.get(), out, room, plain.data(), plain.size());
    return ZSTD_isError(n) != 0 ? 0 : n;
  });
  if (ZSTD_isError(n) != 0) return std::unexpected(Errorf("{}: {}", what, ZSTD_getErrorName(n)));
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
