// One zstd frame made of bytes held in memory, and bytes of a known size
// expanded from frames: what the stored results, the packed rows of a
// report run and a report file kept a block at a time share.
#ifndef TESSALY_BASE_ZSTD_H_
#define TESSALY_BASE_ZSTD_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"

namespace tessaly {

struct ZstdOptions {
  int level = 3;
  // The checksum of the plain bytes ends the frame.
  bool checksum = false;
  // Threads that compress beside the caller's; a library built without
  // threads refuses them and compresses on the caller's thread alone.
  int workers = 0;
  // The base-2 logarithms of the compressor's match tables, when given in
  // place of the level's: what it holds while it compresses, a few bytes
  // of the frame against megabytes of memory.
  int hashLog = 0;
  int chainLog = 0;
};

// `plain` as one zstd frame, which declares its size, in a string that may
// hold more room than the frame; one that is kept is shrunk by its keeper.
// `what` begins the error's text ("pack report rows: ...").
Result<std::string> ZstdFrame(std::string_view plain, ZstdOptions options, std::string_view what);

// The `size` plain bytes that the frames `packed` hold; an error when they
// do not decode or hold another count. The caller has bounded `size`.
Result<std::string> ZstdExpand(std::string_view packed, std::size_t size, std::string_view what);

}  // namespace tessaly

#endif  // TESSALY_BASE_ZSTD_H_
