// A write-failing interposer for the tests of failing disks. The library stands in front of
// the C library in a test program that links it, from the program's start, as LD_PRELOAD
// would put it: while a failure is set, every write, fwrite, fsync and fdatasync on a file
// whose path holds the given part fails with the given error, as a failing disk (EIO) or a
// used-up quota (EDQUOT) makes the real call fail; every other call goes to the C library.
// The failure is the environment variable TAVRO_FAIL_WRITES, "<error>:<part of a path>"
// (EIO:image0001.jpg), so that a program started with the library as its LD_PRELOAD is
// driven the same way.
#pragma once

#include <string>

namespace tavrotest {

// Sets the failure (error: its errno number; pathPart: a part of the paths that fail).
void FailWrites(int error, const std::string &pathPart);
// Ends the failure.
void StopFailingWrites();

// Fails the writes while the object lives.
class FailingWrites {
 public:
  FailingWrites(int error, const std::string &pathPart) { FailWrites(error, pathPart); }
  ~FailingWrites() { StopFailingWrites(); }
  FailingWrites(const FailingWrites &) = delete;
  FailingWrites &operator=(const FailingWrites &) = delete;
};

}  // namespace tavrotest
