// The native statement functions of the driver: the application answers
// each named statement it declares with a function written against the
// store itself, registered here under the statement's name. The views a
// function is given (Reader for reads, Writer for writes) are the store's
// own contracts, declared with the snapshots that implement them.
#ifndef TESSALY_STORE_ZARERID_STATEMENTS_H_
#define TESSALY_STORE_ZARERID_STATEMENTS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/value/value.h"

namespace tessaly::store::zarerid {

class Reader;
class Writer;

// A read gives its rows, each a list of values in the declared result
// order; a write gives the number of rows it affected.
using ReadFunction = std::function<Result<std::vector<std::vector<value::Value>>>(
    const Context& ctx, Reader& reader, const std::vector<value::Value>& args)>;
using WriteFunction = std::function<Result<std::int64_t>(const Context& ctx, Writer& writer,
                                                         const std::vector<value::Value>& args)>;

// A name is in Reads or in Writes, never in both.
struct Statements {
  std::map<std::string, ReadFunction> Reads{};
  std::map<std::string, WriteFunction> Writes{};
};

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_STATEMENTS_H_
