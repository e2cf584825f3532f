// TWBase: the TavroScope TWAIN data source. It has no user interface: enabling it starts
// the main program in hand-over mode, and the image the program leaves in the work
// folder (image.tmp, then the marker image_ok.tmp) is passed to the host one row per
// buffered-memory transfer. Files are the only channel between the two programs.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "launch.h"
#include "tavromutex.h"
#include "twain.h"

class TWBase {
 public:
  TWBase();
  ~TWBase();
  TWBase(const TWBase &) = delete;
  TWBase &operator=(const TWBase &) = delete;

  // Serves one triplet; nothing thrown inside leaves it, and a failure always keeps the
  // condition DAT_STATUS reports next.
  TW_UINT16 Entry(TW_IDENTITY *origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg,
                  TW_MEMREF data) noexcept;

 private:
  TW_UINT16 Dispatch(TW_IDENTITY *origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
  // Keeps the condition DAT_STATUS reports next and returns TWRC_FAILURE.
  TW_UINT16 Fail(TW_UINT16 condition);
  TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY *cap);
  TW_UINT16 Identity(TW_IDENTITY *origin, TW_UINT16 msg, TW_IDENTITY *id);
  TW_UINT16 PendingXfers(TW_UINT16 msg, TW_PENDINGXFERS *pending);
  TW_UINT16 SetupMemXfer(TW_UINT16 msg, TW_SETUPMEMXFER *setup);
  TW_UINT16 UserInterface(TW_UINT16 msg);
  TW_UINT16 Event_ProcessEvent(TW_EVENT *event);
  TW_UINT16 Image_Info(TW_IMAGEINFO *info);
  TW_UINT16 Image_Mem_Xfer(TW_IMAGEMEMXFER *xfer);
  TW_UINT16 Image_Native_Xfer(TW_HANDLE *bitmap);

  // The TWAIN states of the source as its host sees them.
  enum TwainState : int {
    kClosed = 3,        // loaded, not opened
    kOpen = 4,          // opened: capabilities are negotiated
    kEnabled = 5,       // enabled: the main program runs, the events wait for its image
    kXferReady = 6,     // MSG_XFERREADY reported
    kTransferring = 7,  // the first transfer of the image has begun
  };
  // Whether the source is in one of the states low to high.
  bool InState(int low, int high) const {
    const int s = m_twainState.load();
    return s >= low && s <= high;
  }
  // The value of a MSG_SET container, checked: a one-value container of the given item
  // type, in the host's own memory or in a block of the platform's allocator that holds it.
  bool ReadOneValue(const TW_CAPABILITY &cap, TW_UINT16 itemType, TW_UINT32 *value);

  // A new enumeration container holding one TWTY_UINT16 item, in plain heap memory that
  // the host owns and frees with free(); null when out of memory.
  TW_HANDLE NewEnumeration(TW_UINT16 item, size_t size);
  // Waits for image_ok.tmp; true when image.tmp was opened with a sound header.
  bool WaitForImage();
  // Ends the hand-over of the current image: closes it and deletes both files.
  void FinishImage();

  std::filesystem::path ImageFile() const { return m_handOver / "image.tmp"; }
  std::filesystem::path MarkerFile() const { return m_handOver / "image_ok.tmp"; }
  // The bitmap of the native transfer, in the system folder's root.
  static std::filesystem::path NativeBitmapFile();

  TW_IDENTITY m_identity{};
  TW_IDENTITY m_host{};
  // Why the last triplet failed; a host may call from two threads (a disable that ends a
  // pending wait), so the value is shared.
  std::atomic<TW_UINT16> m_condition{TWCC_SUCCESS};
  int32_t m_state = 0;         // 0 waiting for an image, 1 image ready
  TavroMutex m_mutex;          // guards the row buffer and the header fields
  std::vector<uint8_t> m_row;  // one row, made at the first transfer of an image
  uint64_t m_rowBytes = 0;     // width x 3 x bytes per sample
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_bytesPerSample = 0;
  int32_t m_dpi = 0;
  std::ifstream m_image;
  int32_t m_rowCounter = 0;
  std::filesystem::path m_install;
  std::filesystem::path m_handOver;
  tavro::launch::Process m_program;
  bool m_programAttempted = false;  // a start was tried (a failed start also ends the wait)
  // Between MSG_ENABLEDS and MSG_DISABLEDS; a host may disable from another thread while
  // an event call waits.
  std::atomic<bool> m_enabled{false};
  // The TWAIN state (TwainState); a host may disable from another thread while an event
  // call waits.
  std::atomic<int> m_twainState{kClosed};
};
