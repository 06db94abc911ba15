// Test support, for the tests of this package and of the packages built on
// it: GoogleTest prints a Value as its kind and canonical text.
#ifndef TESSALY_VALUE_TESTING_H_
#define TESSALY_VALUE_TESTING_H_

#include <ostream>

#include "tessaly/base/quote.h"
#include "tessaly/value/value.h"

namespace tessaly::value {

inline void PrintTo(const Value& v, std::ostream* os) {
  *os << v.Kind().String();
  if (v.IsNull()) {
    *os << " null";
  } else {
    *os << ' ' << Quote(v.String());
  }
}

}  // namespace tessaly::value

#endif  // TESSALY_VALUE_TESTING_H_
