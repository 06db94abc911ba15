// The chain indexes kept from one start of the program to the next
// (keptChains): written into the private directory as "chains.bin" when
// the database closes (stored.h), and taken up by the first snapshot of
// the next open, so that the first save after a start does not read every
// chain's pointer fields whole again for indexes it held when it stopped.
//
// The file only stands for what the indexes were read from. The indexes
// of a child serve again only while the program is the same build, its
// chains are bound as they were (the same links over the same columns),
// the metadata stands at the position they were written at (every commit
// of any of our processes moves it, and it holds the chains' removed
// members and sharers), and the child's table and each parent's have the
// file and record count they had. They are stored only when those files
// stand quiet as a keep in memory asks (quietFiles): any write after that
// moves a file's stamp. A run that a kill ended before its close stored
// nothing for its own saves: the indexes stored before it still serve the
// next start when the change log's commits since their position tell all
// that those saves changed of them and the tables went through those
// saves' hands alone (mendKept); the owners the saves name are read again
// at first use. Once taken up they serve on the terms of any kept index.
// Anything else, and a file that is torn, damaged or not ours, has the
// chains read afresh at their next use.
#ifndef TESSALY_STORE_ZARERID_STORED_CHAINS_H_
#define TESSALY_STORE_ZARERID_STORED_CHAINS_H_

#include <optional>
#include <string_view>

#include "tessaly/store/zarerid/files.h"

namespace tessaly::store::zarerid {

struct snapshot;
class storedSince;

// The file of the private directory that holds the stored chain indexes.
inline constexpr std::string_view kChainsFile = "chains.bin";

// Takes up the chain indexes that the program `program` stored and that
// still serve the snapshot `s`, the first of its database, among the
// indexes the database keeps (adoptStored). Requires the database mutex.
void adoptChains(snapshot& s, const fileStamp& program, storedSince& since);

// Stores the chain indexes the database keeps, in the read snapshot `s` of
// a close (storeForNextOpen), as written by the program `program`: every
// child's indexes that stand for the snapshot's metadata and tables are
// written, in place of what the file held. A database that keeps none,
// or a program that cannot be looked at, removes the file. Takes the
// database mutex.
void storeChains(snapshot& s, const std::optional<fileStamp>& program);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_STORED_CHAINS_H_
