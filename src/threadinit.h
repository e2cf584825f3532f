// Driver discovery at start-up: a worker thread walks the fixed table of driver library
// names, keeps the first library that finds a scanner, opens it and waits until the
// scanner answers a status request or reports an initialisation code. Then it sets the
// end flag it was given (the start-up dialog's) and ends. Its owner (the start-up dialog)
// deletes it, which waits for the thread.
// The thread writes the scanner object and the settings the open loads before it sets the
// end flag; the window thread reads them once it has seen the flag, so they have one
// owner at a time and the flag hands them over.
#pragma once

#include <atomic>
#include <cstdint>

#include <wx/string.h>

#include "tavrothread.h"

// The library names in the order they are tried.
constexpr int kDriverTableSize = 9;
const wxString &DriverTableName(int index);
// The file of entry index: the program folder + "plugins/" + the platform's library name.
wxString DriverLibraryPath(int index);

// What a start that found no answering scanner met, for the cause its error names: the
// error word of the step that failed (the first library whose find failed with one, the
// open, or the wait for the scanner's first answer; 0: none gave one) and how long that
// step waited for the scanner, on the clock. Discovery writes it before it sets its end
// flag; the window reads it after.
struct StartOutcome {
  uint32_t word = 0;
  uint32_t waitedMs = 0;
  // The library found the scanner, but its open failed.
  bool openFailed = false;
  // A status request of the start met a motor or the image sensor that did not respond.
  bool statusFault = false;
};
extern StartOutcome LastStartOutcome;

class ThreadInit : public TavroThread {
 public:
  // endFlag receives 1 when discovery is finished. The thread starts at once.
  explicit ThreadInit(std::atomic<uint8_t> *endFlag);
  // Waits for the thread.
  ~ThreadInit() override;

  void Entry() override;

  // The discovery itself, on the calling thread (Entry runs it).
  static void Discover();

 private:
  std::atomic<uint8_t> *m_pEndFlag;
};
