// A write-failing interposer for the tests of failing disks. The library stands in front of
// the C library in a test program that links it, from the program's start, as LD_PRELOAD
// would put it: while a failure is set, every write, fwrite, fsync and fdatasync on a file
// whose path holds the given part fails with the given error, as a failing disk (EIO) or a
// used-up quota (EDQUOT) makes the real call fail; every other call goes to the C library.
// The failure is the environment variable TAVRO_FAIL_WRITES, "<error>:<part of a path>"
// (EIO:image0001.jpg), so that a program started with the library as its LD_PRELOAD is
// driven the same way. A disk that fills at a point of one file is
// "<error>:<part>:<trigger>@<bytes>": the writes go through until the files whose paths hold
// the trigger would have taken more than that many bytes since the failure was set; from
// that write on, every write on a file whose path holds the part fails, as on a disk that
// has just filled.
//
// Opens fail the same way: while TAVRO_FAIL_OPENS holds "<error>:<part of a path>:<r|w>",
// every fopen of a file whose path holds the part (a part with '*' is a pattern of the
// file's name, "~Low*_0.tmp"), for reading (r: a mode without '+',
// 'w' or 'a') or for writing (w: any other mode), fails with the given error, as a disk
// with a bad sector (EIO) or a program that holds the file (EACCES) refuses it.
#pragma once

#include <string>

namespace tavrotest {

// Sets the failure (error: its errno number; pathPart: a part of the paths that fail).
void FailWrites(int error, const std::string &pathPart);
// Sets a disk that fills once the files whose paths hold `trigger` would take more than
// `bytes` bytes.
void FailWritesFrom(int error, const std::string &pathPart, const std::string &trigger,
                    unsigned long long bytes);
// Ends the failure.
void StopFailingWrites();

// Sets the open failure (forReading: the opens for reading fail, else those for writing).
void FailOpens(int error, const std::string &pathPart, bool forReading);
// Ends the open failure.
void StopFailingOpens();

// Fails the opens while the object lives.
class FailingOpens {
 public:
  FailingOpens(int error, const std::string &pathPart, bool forReading) {
    FailOpens(error, pathPart, forReading);
  }
  ~FailingOpens() { StopFailingOpens(); }
  FailingOpens(const FailingOpens &) = delete;
  FailingOpens &operator=(const FailingOpens &) = delete;
};

// Fails the writes while the object lives.
class FailingWrites {
 public:
  FailingWrites(int error, const std::string &pathPart) { FailWrites(error, pathPart); }
  FailingWrites(int error, const std::string &pathPart, const std::string &trigger,
                unsigned long long bytes) {
    FailWritesFrom(error, pathPart, trigger, bytes);
  }
  ~FailingWrites() { StopFailingWrites(); }
  FailingWrites(const FailingWrites &) = delete;
  FailingWrites &operator=(const FailingWrites &) = delete;
};

}  // namespace tavrotest
