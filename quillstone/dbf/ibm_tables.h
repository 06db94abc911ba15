// The code points of the 256 bytes of IBM code pages 437 and 850. Every
// byte of both pages is defined. Generated into ibm_tables.cc; private to
// the package.
#ifndef QUILLSTONE_DBF_IBM_TABLES_H_
#define QUILLSTONE_DBF_IBM_TABLES_H_

#include <array>

namespace quillstone::dbf::internal {

extern const std::array<char16_t, 256> kIbm437;
extern const std::array<char16_t, 256> kIbm850;

}  // namespace quillstone::dbf::internal

#endif  // QUILLSTONE_DBF_IBM_TABLES_H_
