// The ZM41QK library's transport: its own interface CAspiemu of 24 operations, in their
// slot order, and CUSBInterface over the reference transport's bridge cycles. What this
// library does its own way on the bridge is data (kZM41QKBridge: products, model codes,
// doubled set-up writes, no wait after register reads, 1 MiB read pieces, one-transfer
// writes); requests run as the reference's logged sender does, unlogged. The single-
// exposure image read (a reader thread spooling READ(6) blocks to "~ReadImage_<i>.tmp"
// files, the caller packing them into a ring of ten slots) lives here; its rules are in
// singleread.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "cusbinterface.h"
#include "scannerio.h"
#include "singleread.h"
#include "spoolfiles.h"
#include "srbrequest.h"

namespace zm41qk {

// The model codes this library accepts, in the order of its lists.
extern const char kModelCodes[];
extern const BridgeProfile kZM41QKBridge;
// How the packing side opens a complete spool file.
constexpr SpoolOpenRules kSpoolOpen{200, 5, 300};
// Set once a scanner of model ',' was enumerated (module state; never cleared).
bool Model44Flag();

class CAspiemu {
 public:
  CAspiemu() = default;
  CAspiemu(const CAspiemu &) = delete;
  CAspiemu &operator=(const CAspiemu &) = delete;

  virtual ~CAspiemu();                                                       // 0
  virtual void WaitUntilReady();                                             // 1
  virtual void CloseDevice();                                                // 2
  virtual int AbortScan();                                                   // 3
  virtual int ExecuteSRB(SrbRequest *request);                               // 4
  virtual int OpenDevice(ScannerDescriptor *descriptor);                     // 5
  virtual int OpenScannerByIndex(int index, ScannerDescriptor *descriptor);  // 6
  virtual LastErrorCode GetLastErrorCode();                                  // 7
  virtual void ReleaseResources();                                           // 8
  virtual void GetInquiryData(InquiryBlock *block);                          // 9
  virtual void GetBlockLines(int *linesPerBlock, int *lastBlockLines);       // 10
  virtual void OpenReadImageRoutine(int infrared, int multiExposure, uint8_t reserved, int width, int lines,
                                    int colourMode, int lineGap, int dpi);  // 11
  virtual int GetPackedBlock(void **data, int *lines);                      // 12
  virtual void Nop();                                                       // 13
  virtual int SetPixelSelection(int evenColumns, const uint8_t *badPixels, uint16_t pixelCount,
                                uint16_t maskSize);  // 14
  virtual void SetTransferParams(uint8_t exposureCount, uint16_t unused1, int32_t unused2, int32_t infraredOn,
                                 int32_t hostProcessing, int32_t multiExposure,
                                 int32_t packedPixels);  // 15
  virtual void LoadChannelTables1(const uint16_t *red, const uint16_t *green, const uint16_t *blue,
                                  const uint16_t *infrared, uint16_t count);  // 16
  virtual void LoadChannelTables2(const uint16_t *red, const uint16_t *green, const uint16_t *blue,
                                  const uint16_t *infrared, uint16_t count);                     // 17
  virtual void SetSampleMask(int bits, int unused1 = 0, int unused2 = 0);                        // 18
  virtual int Get1BlockImage(uint8_t **lines, int32_t *count);                                   // 19
  virtual void CompactChannelTables2(const uint8_t *mask, uint16_t maskLength, uint16_t count);  // 20
  virtual void CompactChannelTables1(const uint8_t *mask, uint16_t maskLength, uint16_t count,
                                     float redFactor, float greenFactor, float blueFactor);  // 21
  virtual void OpenReadImageRoutineEx(int32_t colourMode, int32_t width, int32_t lines, uint8_t samples,
                                      int32_t unused, int32_t colourDelay);  // 22
  virtual void CloseReadImageRoutine();                                      // 23
};

class CUSBInterface : public CAspiemu {
 public:
  CUSBInterface();
  ~CUSBInterface() override;

  void WaitUntilReady() override;
  void CloseDevice() override;
  int AbortScan() override;
  int ExecuteSRB(SrbRequest *request) override;
  int OpenDevice(ScannerDescriptor *descriptor) override;
  int OpenScannerByIndex(int index, ScannerDescriptor *descriptor) override;
  LastErrorCode GetLastErrorCode() override;
  void ReleaseResources() override;
  void GetInquiryData(InquiryBlock *block) override;
  void GetBlockLines(int *linesPerBlock, int *lastBlockLines) override;
  void OpenReadImageRoutine(int infrared, int multiExposure, uint8_t reserved, int width, int lines,
                            int colourMode, int lineGap, int dpi) override;
  int GetPackedBlock(void **data, int *lines) override;
  void Nop() override;
  int SetPixelSelection(int evenColumns, const uint8_t *badPixels, uint16_t pixelCount,
                        uint16_t maskSize) override;
  void SetTransferParams(uint8_t exposureCount, uint16_t unused1, int32_t unused2, int32_t infraredOn,
                         int32_t hostProcessing, int32_t multiExposure, int32_t packedPixels) override;
  void LoadChannelTables1(const uint16_t *red, const uint16_t *green, const uint16_t *blue,
                          const uint16_t *infrared, uint16_t count) override;
  void LoadChannelTables2(const uint16_t *red, const uint16_t *green, const uint16_t *blue,
                          const uint16_t *infrared, uint16_t count) override;
  void SetSampleMask(int bits, int unused1 = 0, int unused2 = 0) override;
  int Get1BlockImage(uint8_t **lines, int32_t *count) override;
  void CompactChannelTables2(const uint8_t *mask, uint16_t maskLength, uint16_t count) override;
  void CompactChannelTables1(const uint8_t *mask, uint16_t maskLength, uint16_t count, float redFactor,
                             float greenFactor, float blueFactor) override;
  void OpenReadImageRoutineEx(int32_t colourMode, int32_t width, int32_t lines, uint8_t samples,
                              int32_t unused, int32_t colourDelay) override;
  void CloseReadImageRoutine() override;

  // True once the running read has ended before all its lines were packed (a failed
  // request or spool file, a data error, an abort): GetPackedBlock then never has more.
  // False while the lines may still come.
  bool ReadEndedShort() const;
  // The read's geometry (nullptr without a read), for the tests.
  const ReadLayout *Layout() const;
  // The multi-exposure read in progress (nullptr without one), for the tests.
  const ImageReadState *MultiExposureRead() const;
  bool IsOpen() const { return m_Bridge.IsOpen(); }
  // The bridge's last failed request brought no sense data (cusbinterface.h).
  bool LastFailureWithoutSense() const { return m_Bridge.LastFailureWithoutSense(); }

 private:
  struct SingleRead;
  void ReaderThread();
  bool SpoolBlock(const uint8_t *data, size_t bytes, int index);
  bool ReadBlockFromFile(uint32_t bytes, uint8_t *buffer);
  bool PackFile(uint32_t groups, bool last, uint8_t *out, uint32_t *finished, uint32_t firstYield);
  void PackNextBlock();
  void StopReader();
  void EndRead();
  std::filesystem::path SpoolFile(int index, bool complete) const;

  ::CUSBInterface m_Bridge;
  std::unique_ptr<SingleRead> m_read;
  std::thread m_reader;
  std::vector<uint8_t> m_Mask;  // from SetPixelSelection, freed by ReleaseResources
};

// The library's current transport object: null until an open creates one.
extern std::unique_ptr<CUSBInterface> m_Aspiemu;

}  // namespace zm41qk
