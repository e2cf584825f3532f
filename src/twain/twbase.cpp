#include "twbase.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "clock.h"
#include "folders.h"
#include "globalmem.h"
#include "handoverheader.h"
#include "nativebitmap.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPollMs = 100;
constexpr const char *kProgramName = "TavroScope";
constexpr const char *kHandOverArgument = "twain";

// The folder this library was loaded from: the install folder, where the main program is.
fs::path LibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&LibraryFolder), &info) == 0 || !info.dli_fname)
    return fs::current_path();
  std::error_code ec;
  fs::path lib = fs::canonical(info.dli_fname, ec);
  return ec ? fs::path(info.dli_fname).parent_path() : lib.parent_path();
}

void CopyText(TW_STR32 &dst, const char *text) {
  std::memset(dst, 0, sizeof dst);
  std::strncpy(dst, text, sizeof dst - 1);
}

TW_FIX32 ToFix32(double value) {
  int32_t v = int32_t(std::lround(value * 65536.0));
  TW_FIX32 fix;
  fix.Whole = TW_INT16(v >> 16);
  fix.Frac = TW_UINT16(v & 0xFFFF);
  return fix;
}

void CreateEmpty(const fs::path &file) {
  std::ofstream(file, std::ios::binary);
}

// Memory a host hands the source, a container or a transfer buffer: a block of the
// platform's allocator is locked for as long as this lives; a value that is no live block
// (or that the host marks as a pointer) is the host's own memory at that address, plain
// memory such as calloc's, whose size only the host knows.
class HostMemory {
 public:
  HostMemory(void *value, bool plainPointer) : m_handle(value), m_address(value) {
    if (plainPointer || !value) return;
    if (void *address = tavro::globalmem::Lock(value)) {
      m_address = address;
      m_size = tavro::globalmem::Size(value);
      m_locked = true;
    }
  }
  ~HostMemory() {
    if (m_locked) tavro::globalmem::Unlock(m_handle);
  }
  HostMemory(const HostMemory &) = delete;
  HostMemory &operator=(const HostMemory &) = delete;

  void *Address() const { return m_address; }
  // False for a block of the platform's allocator smaller than bytes; the host's own
  // memory is taken to hold what the host says it holds.
  bool Holds(size_t bytes) const { return !m_locked || m_size >= bytes; }

 private:
  void *m_handle;
  void *m_address;
  size_t m_size = 0;
  bool m_locked = false;
};

}  // namespace

TWBase::TWBase() {
  m_identity.Id = 0;
  m_identity.Version.MajorNum = 1;
  m_identity.Version.MinorNum = 5;
  m_identity.Version.Language = 13;
  m_identity.Version.Country = 1;
  CopyText(m_identity.Version.Info, "");
  m_identity.ProtocolMajor = 1;
  m_identity.ProtocolMinor = 8;
  m_identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
  CopyText(m_identity.Manufacturer, "");
  CopyText(m_identity.ProductFamily, "");
  CopyText(m_identity.ProductName, "TavroScope");

  std::error_code ec;
  m_handOver = tavro::folders::WorkFolder();
  fs::create_directories(m_handOver, ec);
  fs::remove(MarkerFile(), ec);  // a stale marker must not end the first wait early
  m_install = LibraryFolder();
}

TWBase::~TWBase() {
  TavroAutoMutex lock(m_mutex);
  m_row.clear();
  if (m_image.is_open()) m_image.close();
}

TW_UINT16 TWBase::Entry(TW_IDENTITY *origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg,
                        TW_MEMREF data) noexcept {
  if (group == DG_CONTROL && dat == DAT_STATUS) {
    // The condition of the triplet before, reported once.
    if (!data) return Fail(TWCC_BADVALUE);
    static_cast<TW_STATUS *>(data)->ConditionCode = m_condition;
    m_condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  m_condition = TWCC_SUCCESS;
  TW_UINT16 rc;
  try {
    rc = Dispatch(origin, group, dat, msg, data);
  } catch (const std::bad_alloc &) {
    rc = Fail(TWCC_LOWMEMORY);  // a buffer the triplet needed could not be had
  } catch (...) {
    rc = Fail(TWCC_BUMMER);
  }
  if (rc == TWRC_FAILURE && m_condition == TWCC_SUCCESS) m_condition = TWCC_BUMMER;
  return rc;
}

TW_UINT16 TWBase::Fail(TW_UINT16 condition) {
  m_condition = condition;
  return TWRC_FAILURE;
}

TW_UINT16 TWBase::Dispatch(TW_IDENTITY *origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg,
                           TW_MEMREF data) {
  // Each triplet is taken in the states TWAIN gives it; out of order it fails with a
  // sequence error and changes nothing. Only the identity is answered before the open.
  const auto sequence = [this](int low, int high) {
    return InState(low, high) ? TWCC_SUCCESS : TWCC_SEQERROR;
  };
  if (group == DG_CONTROL) {
    switch (dat) {
      case DAT_CAPABILITY: {
        if (msg == MSG_SET && !InState(kOpen, kOpen)) return Fail(TWCC_SEQERROR);
        if (!InState(kOpen, kTransferring)) return Fail(TWCC_SEQERROR);
        return Capability(msg, static_cast<TW_CAPABILITY *>(data));
      }
      case DAT_EVENT:
        if (msg != MSG_PROCESSEVENT) return Fail(TWCC_BADPROTOCOL);
        if (!InState(kOpen, kTransferring)) return Fail(TWCC_SEQERROR);
        if (!data) return Fail(TWCC_BADVALUE);
        return Event_ProcessEvent(static_cast<TW_EVENT *>(data));
      case DAT_IDENTITY: return Identity(origin, msg, static_cast<TW_IDENTITY *>(data));
      case DAT_PENDINGXFERS: {
        const TW_UINT16 s = msg == MSG_GET                           ? sequence(kOpen, kTransferring)
                            : msg == MSG_ENDXFER || msg == MSG_RESET ? sequence(kXferReady, kTransferring)
                                                                     : TW_UINT16(TWCC_SUCCESS);
        if (s != TWCC_SUCCESS) return Fail(s);
        return PendingXfers(msg, static_cast<TW_PENDINGXFERS *>(data));
      }
      case DAT_SETUPMEMXFER:
        if (msg == MSG_GET && !InState(kOpen, kXferReady)) return Fail(TWCC_SEQERROR);
        return SetupMemXfer(msg, static_cast<TW_SETUPMEMXFER *>(data));
      case DAT_USERINTERFACE: return UserInterface(msg);
      default: return Fail(TWCC_BADPROTOCOL);
    }
  }
  if (group == DG_IMAGE) {
    switch (dat) {
      case DAT_IMAGEINFO:
        if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
        if (!InState(kXferReady, kTransferring)) return Fail(TWCC_SEQERROR);
        if (!data) return Fail(TWCC_BADVALUE);
        return Image_Info(static_cast<TW_IMAGEINFO *>(data));
      case DAT_IMAGEMEMXFER: {
        if (!InState(kXferReady, kTransferring)) return Fail(TWCC_SEQERROR);
        if (!data) return Fail(TWCC_BADVALUE);
        const TW_UINT16 rc = Image_Mem_Xfer(static_cast<TW_IMAGEMEMXFER *>(data));
        if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) m_twainState = kTransferring;
        return rc;
      }
      case DAT_IMAGENATIVEXFER:
        if (!InState(kXferReady, kXferReady)) return Fail(TWCC_SEQERROR);
        if (!data) return Fail(TWCC_BADVALUE);
        m_twainState = kTransferring;
        return Image_Native_Xfer(static_cast<TW_HANDLE *>(data));
      default: return Fail(TWCC_BADPROTOCOL);
    }
  }
  return Fail(TWCC_BADPROTOCOL);
}

TW_HANDLE TWBase::NewEnumeration(TW_UINT16 item, size_t size) {
  // Zero-filled plain heap memory: the host reads the container through its handle and
  // frees it with free(); the source keeps no record of it.
  auto *e = static_cast<TW_ENUMERATION *>(std::calloc(1, size));
  if (!e) return nullptr;
  e->ItemType = TWTY_UINT16;
  e->NumItems = 1;
  e->CurrentIndex = 0;
  e->DefaultIndex = 0;
  std::memcpy(e->ItemList, &item, sizeof item);
  return e;
}

TW_UINT16 TWBase::Capability(TW_UINT16 msg, TW_CAPABILITY *cap) {
  if (!cap) return Fail(TWCC_BADVALUE);
  const TW_UINT16 c = cap->Cap;
  TW_HANDLE h = nullptr;
  if (msg == MSG_GET) {
    if (c != ICAP_PIXELTYPE) return Fail(TWCC_BADCAP);
    h = NewEnumeration(TWPT_RGB, 22);
  } else if (msg == MSG_GETCURRENT) {
    if (c == ICAP_PIXELTYPE)
      h = NewEnumeration(TWPT_RGB, 22);
    else if (c == ICAP_UNITS)
      h = NewEnumeration(TWUN_PIXELS, 22);
    else if (c == ICAP_XFERMECH)
      h = NewEnumeration(TWSX_MEMORY, 24);
    else
      return Fail(TWCC_BADCAP);
  } else if (msg == MSG_SET) {
    if (c != CAP_XFERCOUNT && c != ICAP_PIXELTYPE && c != ICAP_XFERMECH) return Fail(TWCC_BADCAP);
    // The source has one setting of each: a host may set that one, nothing else. A count
    // of transfers is taken whatever it is, its value not used: one image comes.
    TW_UINT32 value = 0;
    if (c == CAP_XFERCOUNT) {
      if (!ReadOneValue(*cap, TWTY_INT16, &value)) return Fail(TWCC_BADVALUE);
    } else {
      if (!ReadOneValue(*cap, TWTY_UINT16, &value)) return Fail(TWCC_BADVALUE);
      const TW_UINT16 wanted = c == ICAP_PIXELTYPE ? TWPT_RGB : TWSX_MEMORY;
      if (TW_UINT16(value & 0xFFFF) != wanted) return Fail(TWCC_BADVALUE);
    }
    return TWRC_SUCCESS;
  } else {
    return Fail(TWCC_BADPROTOCOL);
  }
  if (!h) return Fail(TWCC_LOWMEMORY);
  cap->ConType = TWON_ENUMERATION;
  cap->hContainer = h;
  return TWRC_SUCCESS;
}

bool TWBase::ReadOneValue(const TW_CAPABILITY &cap, TW_UINT16 itemType, TW_UINT32 *value) {
  if (cap.ConType != TWON_ONEVALUE || !cap.hContainer) return false;
  TW_ONEVALUE one;
  {
    const HostMemory mem(cap.hContainer, false);
    if (!mem.Holds(sizeof one)) return false;
    std::memcpy(&one, mem.Address(), sizeof one);
  }
  if (one.ItemType != itemType) return false;
  *value = one.Item;
  return true;
}

TW_UINT16 TWBase::Identity(TW_IDENTITY *origin, TW_UINT16 msg, TW_IDENTITY *id) {
  switch (msg) {
    case MSG_GET:
      if (!id) return Fail(TWCC_BADVALUE);
      *id = m_identity;
      return TWRC_SUCCESS;
    case MSG_OPENDS:
      if (!InState(kClosed, kClosed)) return Fail(TWCC_SEQERROR);  // opened already
      if (id) m_identity.Id = id->Id;
      if (origin) m_host = *origin;
      m_twainState = kOpen;
      return TWRC_SUCCESS;
    case MSG_CLOSEDS:
      // Closed already, or still enabled: the host disables first.
      if (!InState(kOpen, kOpen)) return Fail(TWCC_SEQERROR);
      m_twainState = kClosed;
      return TWRC_SUCCESS;
    default: return Fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 TWBase::PendingXfers(TW_UINT16 msg, TW_PENDINGXFERS *pending) {
  if (!pending) return Fail(TWCC_BADVALUE);
  if (msg == MSG_GET) {
    pending->Count = 1;
    return TWRC_SUCCESS;
  }
  if (msg == MSG_ENDXFER || msg == MSG_RESET) {
    pending->Count = 0;
    m_twainState = kEnabled;  // the one transfer is over: the source waits again
    return TWRC_SUCCESS;
  }
  return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 TWBase::SetupMemXfer(TW_UINT16 msg, TW_SETUPMEMXFER *setup) {
  if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  if (!setup) return Fail(TWCC_BADVALUE);
  TavroAutoMutex lock(m_mutex);
  const TW_UINT32 size = TW_UINT32(m_width) * TW_UINT32(m_bytesPerSample) * 4;
  setup->MinBufSize = size;
  setup->MaxBufSize = size;
  setup->Preferred = size;
  return TWRC_SUCCESS;
}

TW_UINT16 TWBase::UserInterface(TW_UINT16 msg) {
  if (msg == MSG_ENABLEDS && !InState(kOpen, kOpen)) return Fail(TWCC_SEQERROR);
  if (msg == MSG_DISABLEDS && !InState(kEnabled, kEnabled)) return Fail(TWCC_SEQERROR);
  if (!InState(kOpen, kTransferring)) return Fail(TWCC_SEQERROR);
  if (msg == MSG_ENABLEDS) {
    m_twainState = kEnabled;
    m_rowCounter = 0;
    m_state = 0;
    // The marker an earlier acquisition left (the program's exit, the host's disable)
    // must not end this acquisition's first wait.
    std::error_code ec;
    fs::remove(MarkerFile(), ec);
    m_enabled = true;
    // The program's start is watched only so that the wait can end when it exits.
    // The program reads its own files beside its executable; it starts in the install folder. A
    // program started before stays owned until this replaces it; no thread watches it,
    // so nothing of this library runs once the host has unloaded it.
    m_program =
        tavro::launch::StartProcess((m_install / kProgramName).string(), {kHandOverArgument}, m_install);
    m_programAttempted = true;
  } else if (msg == MSG_DISABLEDS) {
    m_twainState = kOpen;
    m_enabled = false;
    CreateEmpty(MarkerFile());  // ends a pending wait
  }
  return TWRC_SUCCESS;
}

TW_UINT16 TWBase::Event_ProcessEvent(TW_EVENT *event) {
  if (InState(kXferReady, kTransferring)) {
    // Reported already: the host transfers now, the events are its own.
    event->TWMessage = MSG_NULL;
    return TWRC_NOTDSEVENT;
  }
  if (m_state == 1 && InState(kEnabled, kEnabled)) {
    event->TWMessage = MSG_XFERREADY;
    m_twainState = kXferReady;
    return TWRC_DSEVENT;
  }
  if (!m_enabled) {
    // Not enabled, so nothing is coming: the event is not the source's.
    event->TWMessage = MSG_NULL;
    return TWRC_NOTDSEVENT;
  }
  if (WaitForImage()) {
    event->TWMessage = MSG_NULL;
    return TWRC_NOTDSEVENT;
  }
  event->TWMessage = MSG_CLOSEDSREQ;
  return TWRC_DSEVENT;
}

bool TWBase::WaitForImage() {
  const fs::path marker = MarkerFile();
  for (;;) {
    if (std::ifstream(marker, std::ios::binary).is_open()) break;
    if (!m_enabled) return false;  // disabled meanwhile, even if its marker could not be made
    // A program that has gone without leaving the marker will not leave it any more.
    if (m_programAttempted && m_program.HasExited()) {
      if (std::ifstream(marker, std::ios::binary).is_open()) break;
      std::printf("Event_ProcessEvent : program ended without image\n");
      std::fflush(stdout);
      return false;
    }
    tavro::clock::SleepMs(kPollMs);
  }
  std::printf("Event_ProcessEvent : check image_ok open\n");

  std::error_code ec;
  std::ifstream image(ImageFile(), std::ios::binary);
  if (!image.is_open()) {
    std::fflush(stdout);
    return false;  // the marker alone: the user left without an image
  }
  std::printf("Event_ProcessEvent : Iimage.tmp open\n");
  std::fflush(stdout);

  // The file comes from outside: its header must describe exactly what the file holds
  // before its numbers size anything.
  unsigned char header[kHandOverHeaderSize];
  const uint64_t fileSize = fs::file_size(ImageFile(), ec);
  HandOverHeader h;
  const bool sound = !ec && image.read(reinterpret_cast<char *>(header), sizeof header).good() &&
                     ReadHandOverHeader(header, sizeof header, fileSize, &h);
  if (!sound) {
    std::printf("Event_ProcessEvent : image.tmp is not a sound image\n");
    std::fflush(stdout);
    image.close();
    // Take the files away all the same, so that the program's hand-over wait ends.
    fs::remove(ImageFile(), ec);
    fs::remove(marker, ec);
    return false;
  }

  TavroAutoMutex lock(m_mutex);
  // The row buffer comes with the host's first transfer: a header may describe rows of
  // gigabytes that the host never asks for.
  std::vector<uint8_t>().swap(m_row);
  m_rowBytes = h.rowBytes;
  m_width = h.width;
  m_height = h.height;
  m_bytesPerSample = h.bytesPerSample;
  m_dpi = h.dpi;
  if (m_image.is_open()) m_image.close();
  m_image = std::move(image);
  m_rowCounter = 0;
  m_state = 1;
  return true;
}

TW_UINT16 TWBase::Image_Info(TW_IMAGEINFO *info) {
  TavroAutoMutex lock(m_mutex);
  info->XResolution = ToFix32(m_dpi);
  info->YResolution = ToFix32(m_dpi);
  info->ImageWidth = m_width;
  info->ImageLength = m_height;
  info->SamplesPerPixel = 3;
  for (int i = 0; i < 3; ++i) info->BitsPerSample[i] = TW_INT16(8 * m_bytesPerSample);
  info->BitsPerPixel = TW_INT16(24 * m_bytesPerSample);
  info->Planar = 0;
  info->PixelType = TW_INT16(TWPT_RGB);
  info->Compression = TWCP_NONE;
  m_rowCounter = 0;
  return TWRC_SUCCESS;
}

TW_UINT16 TWBase::Image_Mem_Xfer(TW_IMAGEMEMXFER *xfer) {
  // Nothing is in the host's buffer until the row has been copied there.
  xfer->BytesWritten = 0;
  TavroAutoMutex lock(m_mutex);                                        // the row buffer is made here
  if (m_state != 1 || !m_image.is_open()) return Fail(TWCC_SEQERROR);  // no image to transfer
  // The header's check keeps a row within TWAIN's 32-bit sizes.
  const TW_UINT32 rowBytes = TW_UINT32(m_rowBytes);
  if (xfer->Memory.Length < rowBytes) return Fail(TWCC_BADVALUE);  // the row would not fit

  xfer->Compression = TWCP_NONE;
  xfer->BytesPerRow = rowBytes;
  xfer->Columns = TW_UINT32(m_width);
  xfer->Rows = 1;
  xfer->XOffset = 0;
  xfer->YOffset = TW_UINT32(m_rowCounter);

  // A host passes a plain pointer (and says so in the flags) or a handle. Hosts pass
  // pointers under the handle flag too: a value that cannot be locked is the address.
  const HostMemory mem(xfer->Memory.TheMem, xfer->Memory.Flags & TWMF_POINTER);
  if (!mem.Address() || !mem.Holds(rowBytes)) return Fail(TWCC_BADVALUE);

  // Rows are read in order from the stream, through a buffer of one row made when the
  // host first asks for a row (a buffer that cannot be had fails the triplet as low
  // memory); an image file that has shrunk since its header was checked ends the transfer.
  m_image.seekg(0, std::ios::end);
  const uint64_t fileSize = uint64_t(std::max<std::streamoff>(m_image.tellg(), 0));
  const uint64_t rowAt = kHandOverHeaderSize + uint64_t(m_rowCounter) * rowBytes;
  bool read = m_image.good() && fileSize >= rowAt && fileSize - rowAt >= rowBytes;
  if (read) {
    if (m_row.size() != rowBytes) m_row.resize(rowBytes);
    m_image.seekg(std::streamoff(rowAt));
    read = m_image.read(reinterpret_cast<char *>(m_row.data()), rowBytes).good();
  }
  if (!read) {
    std::printf("Event_Image_Mem_Xfer : image.tmp ended early\n");
    std::fflush(stdout);
    FinishImage();
    return Fail(TWCC_BUMMER);
  }
  std::memcpy(mem.Address(), m_row.data(), rowBytes);
  xfer->BytesWritten = rowBytes;

  ++m_rowCounter;
  if (m_rowCounter < m_height) return TWRC_SUCCESS;
  m_image.close();
  std::printf("Event_Image_Mem_Xfer : Image_Mem_Xfer OK\n");
  std::fflush(stdout);
  FinishImage();
  return TWRC_XFERDONE;
}

void TWBase::FinishImage() {
  std::error_code ec;
  if (m_image.is_open()) m_image.close();
  fs::remove(MarkerFile(), ec);
  fs::remove(ImageFile(), ec);
  std::vector<uint8_t>().swap(m_row);
  m_state = 0;
}

fs::path TWBase::NativeBitmapFile() {
  return tavro::folders::SystemRoot() / "photo.bmp";
}

TW_UINT16 TWBase::Image_Native_Xfer(TW_HANDLE *bitmap) {
  *bitmap = nullptr;
  std::vector<uint8_t> dib;
  if (ReadNativeBitmap(NativeBitmapFile(), &dib)) {
    // Movable memory: the host locks the handle to read the bitmap and frees it.
    TW_HANDLE h = tavro::globalmem::AllocMovable(dib.size());
    if (void *mem = tavro::globalmem::Lock(h)) {
      std::memcpy(mem, dib.data(), dib.size());
      tavro::globalmem::Unlock(h);
      *bitmap = h;
    }
  }
  return TWRC_XFERDONE;
}
