// The rows of the tallied reads kept from one start of the program to the
// next (Statements::Tallied, keptTally): written into the private
// directory as "tallies.bin" when the database closes (stored.h), and
// taken up by the first snapshot of the next open, so that a start does
// not read a whole table again for an answer it held when it stopped.
//
// The file only stands for what it was read from. A tally in it serves
// again only while the program is the same build (its rows come from the
// program's own functions), the tally reads the same fields of the same
// columns, the metadata stands at the position it was written at (every
// commit of any of our processes moves it), and its table's file and
// record count are as they were. A tally is stored only when its file
// stands quiet as a keep in memory asks (quietFiles): any write after that
// moves the file's stamp. After a run that a kill ended before its close,
// a tally stored before it still serves when the change log's commits
// since its position list the records they wrote and its table went
// through their hands alone: those records are read again first.
// Anything else, and a file that is torn, damaged or not ours, has the
// table read afresh at the next ask.
#ifndef TESSALY_STORE_ZARERID_STORED_TALLIES_H_
#define TESSALY_STORE_ZARERID_STORED_TALLIES_H_

#include <optional>
#include <string_view>

#include "tessaly/store/zarerid/files.h"

namespace tessaly::store::zarerid {

class database;
struct snapshot;
class storedSince;

// The file of the private directory that holds the stored tallies.
inline constexpr std::string_view kTalliesFile = "tallies.bin";

// Takes up the tallies that the program `program` stored and that still
// serve the snapshot `s`, the first of its database, among the tallies the
// database keeps (adoptStored). Requires the database mutex.
void adoptTallies(snapshot& s, const fileStamp& program, storedSince& since);

// Stores the tallies the database keeps, in the read snapshot `s` of a
// close (storeForNextOpen), as written by the program `program`: the
// records that commits of this process wrote since are read again first,
// then every tally that stands for the snapshot's metadata and tables is
// written, in place of what the file held. A database that keeps none, or
// a program that cannot be looked at, removes the file. Takes the
// database mutex.
void storeTallies(snapshot& s, const std::optional<fileStamp>& program);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_STORED_TALLIES_H_
