// The transport interface of the reference driver: how the driver reaches the scanner.
// CAspiemu declares the transport's 27 operations in their slot order and does nothing
// in any of them (value-returning ones return 0); CUSBInterface is the implementation
// over the still-image USB layer. The driver holds the current transport through this
// interface only.
#pragma once

#include <cstdint>

#include "scannerio.h"
#include "srbrequest.h"

// The numbers beside the declarations are slot positions. Common compilers lay out virtual
// functions in declaration order, so inserting or moving one shifts those after it; keep the order
// and the numbers in step.
class CAspiemu {
 public:
  // Copying is disabled because the driver works through a pointer to this base, and a copy made
  // through it would lose the derived part.
  CAspiemu() = default;
  CAspiemu(const CAspiemu &) = delete;
  CAspiemu &operator=(const CAspiemu &) = delete;

  // Virtual so that deleting a transport through a CAspiemu pointer runs the derived destructor
  // first.
  virtual ~CAspiemu();                                                          // 0
  virtual int fnSendASPI32Command(SrbRequest *request);                         // 1
  virtual void FindScanner(int *modelCode);                                     // 2
  virtual int OpenScannerByIndex(int position, ScannerDescriptor *descriptor);  // 3
  virtual int OpenDevice(ScannerDescriptor *descriptor);                        // 4
  // Status polling reads this after a failed command to choose between waiting, one more try and
  // giving up.
  virtual uint32_t GetLastErrorCode();                                          // 5
  virtual void SetLastErrorCode(uint32_t word);                                 // 6
  virtual void OpenReadImageRoutine(int32_t colourMode, int32_t width, int32_t lines, uint8_t samples,
                                    int32_t resolution,
                                    int32_t colourDelay);       // 7
  virtual void CloseReadImageRoutine();                         // 8
  virtual void AbortScan();                                     // 9
  virtual int Get1BlockImage(uint8_t **lines, int32_t *count);  // 10
  // In CUSBInterface a load replaces the whole set, and a null channel leaves that channel empty.
  // The entries are copied, so the caller may release its arrays afterwards.
  virtual void LoadChannelTables1(const uint16_t *red, const uint16_t *green, const uint16_t *blue,
                                  const uint16_t *infrared,
                                  uint16_t count);  // 11
  virtual void LoadChannelTables2(const uint16_t *red, const uint16_t *green, const uint16_t *blue,
                                  const uint16_t *infrared,
                                  uint16_t count);  // 12
  virtual void LoadChannelTables3(const uint16_t *red, const uint16_t *green, const uint16_t *blue,
                                  const uint16_t *infrared,
                                  uint16_t count);  // 13
  // Must follow the matching load, since CUSBInterface uses up the loaded tables here. The factors
  // apply to red, green and blue only, and not in packed mode.
  virtual void CompactChannelTables1(const uint8_t *mask, uint16_t maskLength, uint16_t count,
                                     float redFactor, float greenFactor,
                                     float blueFactor);  // 14
  virtual void CompactChannelTables2(const uint8_t *mask, uint16_t maskLength,
                                     uint16_t count);  // 15
  virtual void CompactChannelTables3(const uint8_t *mask, uint16_t maskLength,
                                     uint16_t count);                      // 16
  // Default arguments are taken from the static type of the call, so callers holding a CAspiemu
  // pointer may pass bits alone, whatever an override declares.
  virtual void SetSampleMask(int bits, int unused1 = 0, int unused2 = 0);  // 17
  // Each curve needs 2 to the power inBits entries; for inBits = 10 that is 1024.
  virtual void LoadGammaTables(const uint16_t *red, const uint16_t *green, const uint16_t *blue, int outBits,
                               int valueBits,
                               int inBits);  // 18
  virtual void CloseDevice();                // 19
  virtual void SetTransferParams(uint8_t exposureCount, uint16_t unused1, int32_t unused2, int32_t infraredOn,
                                 int32_t hostProcessing, int32_t multiExposure, int32_t packedPixels);  // 20
  virtual void IsHighSpeed(int *result);                                                                // 21
  virtual void GetInquiryData(InquiryBlock *block);                                                     // 22
  virtual void Nop();                                                                                   // 23
  // Offsets have three channels and 32-bit entries; there is no infrared table as in the channel
  // loads.
  virtual void LoadOffsetTables(const uint32_t *red, const uint32_t *green, const uint32_t *blue,
                                uint16_t count);  // 24
  virtual void CompactOffsetTables(const uint8_t *mask, uint16_t maskLength,
                                   uint16_t count);            // 25
  // The value is both input and output: a write takes the word from it, a read stores the word
  // there. It must point to a valid word even for a clear, where the caller passes a zero.
  virtual int RegisterOp(int code, int sub, uint32_t *value);  // 26

 protected:
  // The object's type: set by each constructor, reset by the base destructor.
  int m_Type = 0;
};
