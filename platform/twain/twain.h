// The TWAIN 1.x types, constants and data-source entry that the TavroScope data source
// and its test host speak. Only what they use is defined; the numbers are those of the
// published TWAIN protocol. Structures keep TWAIN's 2-byte packing; handles and memory
// references have the width of the process, so the 64-bit layouts are pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

// Fixed-width aliases, so a structure built from them has the same size whatever width the
// compiler gives int or long.
typedef uint8_t TW_UINT8;
typedef int16_t TW_INT16;
typedef uint16_t TW_UINT16;
typedef int32_t TW_INT32;
typedef uint32_t TW_UINT32;
typedef uint16_t TW_BOOL;
typedef void *TW_HANDLE;
typedef void *TW_MEMREF;
// An array type: as a function parameter it decays to a pointer, and it cannot be assigned, so
// text is copied into it. The even length of 34 leaves no padding after it under 2-byte packing.
typedef char TW_STR32[34];

#pragma pack(push, 2)

// A fixed-point number worth Whole + Frac / 65536. 300.5 is Whole 300, Frac 32768. Frac is
// unsigned and adds upwards, so -1.5 is Whole -2, Frac 32768.
struct TW_FIX32 {
  TW_INT16 Whole;
  TW_UINT16 Frac;
};

struct TW_VERSION {
  TW_UINT16 MajorNum;
  TW_UINT16 MinorNum;
  TW_UINT16 Language;
  TW_UINT16 Country;
  TW_STR32 Info;
};

struct TW_IDENTITY {
  TW_UINT32 Id;
  TW_VERSION Version;
  TW_UINT16 ProtocolMajor;
  TW_UINT16 ProtocolMinor;
  // A bit mask of DG_ values: a source offering control and image operations sets 0x0003.
  TW_UINT32 SupportedGroups;
  TW_STR32 Manufacturer;
  TW_STR32 ProductFamily;
  TW_STR32 ProductName;
};

// ConType (a TWON_ value) says which structure lies behind hContainer, so it must be read before
// the block is interpreted. hContainer is a memory handle, to be locked for its address.
struct TW_CAPABILITY {
  TW_UINT16 Cap;
  TW_UINT16 ConType;
  TW_HANDLE hContainer;
};

// Followed by NumItems items of ItemType.
struct TW_ENUMERATION {
  // A container of n items takes offsetof(ItemList) + n * item size: three TWTY_UINT16 items need
  // 14 + 6 = 20 bytes. sizeof is no base for this, since it counts the one placeholder item and is
  // padded to 16.
  TW_UINT16 ItemType;
  TW_UINT32 NumItems;
  // Both indexes are positions in ItemList counted from 0, not item values.
  TW_UINT32 CurrentIndex;
  TW_UINT32 DefaultIndex;
  TW_UINT8 ItemList[1];
};

struct TW_EVENT {
  TW_MEMREF pEvent;
  TW_UINT16 TWMessage;
};

struct TW_PENDINGXFERS {
  // Unsigned, so TWAIN's -1 for an unknown number of images reads as 65535 here.
  TW_UINT16 Count;
  TW_UINT32 EOJ;
};

struct TW_SETUPMEMXFER {
  TW_UINT32 MinBufSize;
  TW_UINT32 MaxBufSize;
  TW_UINT32 Preferred;
};

struct TW_STATUS {
  TW_UINT16 ConditionCode;
  TW_UINT16 Reserved;
};

struct TW_USERINTERFACE {
  TW_BOOL ShowUI;
  TW_BOOL ModalUI;
  TW_HANDLE hParent;
};

struct TW_IMAGEINFO {
  TW_FIX32 XResolution;
  TW_FIX32 YResolution;
  TW_INT32 ImageWidth;
  TW_INT32 ImageLength;
  TW_INT16 SamplesPerPixel;
  // There are eight entries whatever SamplesPerPixel says; an RGB image uses the first three.
  // Shortening the array would move PixelType from offset 38.
  TW_INT16 BitsPerSample[8];
  TW_INT16 BitsPerPixel;
  TW_BOOL Planar;
  TW_INT16 PixelType;
  TW_UINT16 Compression;
};

// The container of one value.
struct TW_ONEVALUE {
  TW_UINT16 ItemType;
  // Four bytes wide even for a 16-bit item, so the reader narrows it by ItemType: a TWTY_INT16 of
  // -1 stored as 0xFFFF reads as 65535 until it is cast back to TW_INT16.
  TW_UINT32 Item;
};

struct TW_MEMORY {
  // Combines one owner flag with one kind flag: memory the application owns, given by pointer, is
  // TWMF_APPOWNS | TWMF_POINTER = 0x0009. The kind tells whether TheMem is an address or a handle
  // to lock.
  TW_UINT32 Flags;
  TW_UINT32 Length;
  TW_MEMREF TheMem;
};

struct TW_IMAGEMEMXFER {
  TW_UINT16 Compression;
  TW_UINT32 BytesPerRow;
  TW_UINT32 Columns;
  TW_UINT32 Rows;
  TW_UINT32 XOffset;
  TW_UINT32 YOffset;
  TW_UINT32 BytesWritten;
  TW_MEMORY Memory;
};

#pragma pack(pop)

// Data groups.
constexpr TW_UINT32 DG_CONTROL = 0x0001;
// Groups are single bits, because SupportedGroups holds several of them at once.
constexpr TW_UINT32 DG_IMAGE = 0x0002;

// Data argument types.
constexpr TW_UINT16 DAT_CAPABILITY = 0x0001;
constexpr TW_UINT16 DAT_EVENT = 0x0002;
constexpr TW_UINT16 DAT_IDENTITY = 0x0003;
constexpr TW_UINT16 DAT_PARENT = 0x0004;
constexpr TW_UINT16 DAT_PENDINGXFERS = 0x0005;
constexpr TW_UINT16 DAT_SETUPMEMXFER = 0x0006;
constexpr TW_UINT16 DAT_SETUPFILEXFER = 0x0007;
constexpr TW_UINT16 DAT_STATUS = 0x0008;
constexpr TW_UINT16 DAT_USERINTERFACE = 0x0009;
constexpr TW_UINT16 DAT_IMAGEINFO = 0x0101;
constexpr TW_UINT16 DAT_IMAGELAYOUT = 0x0102;
constexpr TW_UINT16 DAT_IMAGEMEMXFER = 0x0103;
constexpr TW_UINT16 DAT_IMAGENATIVEXFER = 0x0104;
constexpr TW_UINT16 DAT_IMAGEFILEXFER = 0x0105;

// Messages.
constexpr TW_UINT16 MSG_NULL = 0x0000;
constexpr TW_UINT16 MSG_GET = 0x0001;
constexpr TW_UINT16 MSG_GETCURRENT = 0x0002;
constexpr TW_UINT16 MSG_GETDEFAULT = 0x0003;
constexpr TW_UINT16 MSG_GETFIRST = 0x0004;
constexpr TW_UINT16 MSG_GETNEXT = 0x0005;
constexpr TW_UINT16 MSG_SET = 0x0006;
constexpr TW_UINT16 MSG_RESET = 0x0007;
constexpr TW_UINT16 MSG_QUERYSUPPORT = 0x0008;
constexpr TW_UINT16 MSG_XFERREADY = 0x0101;
constexpr TW_UINT16 MSG_CLOSEDSREQ = 0x0102;
constexpr TW_UINT16 MSG_CLOSEDSOK = 0x0103;
constexpr TW_UINT16 MSG_OPENDSM = 0x0301;
constexpr TW_UINT16 MSG_CLOSEDSM = 0x0302;
constexpr TW_UINT16 MSG_OPENDS = 0x0401;
constexpr TW_UINT16 MSG_CLOSEDS = 0x0402;
constexpr TW_UINT16 MSG_USERSELECT = 0x0403;
constexpr TW_UINT16 MSG_DISABLEDS = 0x0501;
constexpr TW_UINT16 MSG_ENABLEDS = 0x0502;
constexpr TW_UINT16 MSG_ENABLEDSUIONLY = 0x0503;
constexpr TW_UINT16 MSG_PROCESSEVENT = 0x0601;
constexpr TW_UINT16 MSG_ENDXFER = 0x0701;

// Return codes.
constexpr TW_UINT16 TWRC_SUCCESS = 0;
constexpr TW_UINT16 TWRC_FAILURE = 1;
constexpr TW_UINT16 TWRC_CHECKSTATUS = 2;
constexpr TW_UINT16 TWRC_CANCEL = 3;
constexpr TW_UINT16 TWRC_DSEVENT = 4;
constexpr TW_UINT16 TWRC_NOTDSEVENT = 5;
// A finished image transfer answers this rather than TWRC_SUCCESS, so a check for TWRC_SUCCESS
// alone would take a complete image for a failure.
constexpr TW_UINT16 TWRC_XFERDONE = 6;

// Condition codes.
constexpr TW_UINT16 TWCC_SUCCESS = 0;
constexpr TW_UINT16 TWCC_BUMMER = 1;  // a failure with no more precise condition
constexpr TW_UINT16 TWCC_LOWMEMORY = 2;
constexpr TW_UINT16 TWCC_BADCAP = 6;
constexpr TW_UINT16 TWCC_BADPROTOCOL = 9;
constexpr TW_UINT16 TWCC_BADVALUE = 10;
constexpr TW_UINT16 TWCC_SEQERROR = 11;

// Container types.
constexpr TW_UINT16 TWON_ARRAY = 3;
constexpr TW_UINT16 TWON_ENUMERATION = 4;
constexpr TW_UINT16 TWON_ONEVALUE = 5;
constexpr TW_UINT16 TWON_RANGE = 6;

// Item types.
constexpr TW_UINT16 TWTY_INT16 = 1;
constexpr TW_UINT16 TWTY_UINT16 = 4;

// Capabilities.
constexpr TW_UINT16 CAP_XFERCOUNT = 0x0001;
constexpr TW_UINT16 ICAP_COMPRESSION = 0x0100;
constexpr TW_UINT16 ICAP_PIXELTYPE = 0x0101;
constexpr TW_UINT16 ICAP_UNITS = 0x0102;
constexpr TW_UINT16 ICAP_XFERMECH = 0x0103;

// Capability values.
constexpr TW_UINT16 TWPT_RGB = 2;
constexpr TW_UINT16 TWUN_PIXELS = 5;
// The value is 0, so a zero-filled item already reads as native transfer; the same holds for
// TWCP_NONE.
constexpr TW_UINT16 TWSX_NATIVE = 0;
constexpr TW_UINT16 TWSX_MEMORY = 2;
constexpr TW_UINT16 TWCP_NONE = 0;

// TW_MEMORY flags.
constexpr TW_UINT32 TWMF_APPOWNS = 0x0001;
constexpr TW_UINT32 TWMF_DSMOWNS = 0x0002;
constexpr TW_UINT32 TWMF_DSOWNS = 0x0004;
constexpr TW_UINT32 TWMF_POINTER = 0x0008;
constexpr TW_UINT32 TWMF_HANDLE = 0x0010;

// The one entry of a data source. TWAIN's standard calling convention is the platform's
// C convention here.
extern "C" {
// The group, dat and msg together choose the operation, and dat decides which structure data
// points to. The pointer carries no type, so a wrong pairing is not caught by the compiler.
typedef TW_UINT16 (*DSENTRYPROC)(TW_IDENTITY *origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg,
                                 TW_MEMREF data);
}
// C linkage keeps the function's exported symbol equal to this plain text, which a lookup by name
// depends on.
constexpr const char *kDsEntryName = "DS_Entry";

// Layouts the protocol fixes.
static_assert(sizeof(TW_FIX32) == 4);
static_assert(sizeof(TW_VERSION) == 42);
// The sum is 4 + 42 + 2 + 2 + 4 + 3 * 34 = 156. The asserts stop the build if a field or the
// packing changes, instead of letting host and source disagree in memory.
static_assert(sizeof(TW_IDENTITY) == 156);
static_assert(offsetof(TW_IDENTITY, Version) == 4);
static_assert(offsetof(TW_IDENTITY, ProtocolMajor) == 46);
static_assert(offsetof(TW_IDENTITY, SupportedGroups) == 50);
static_assert(offsetof(TW_IDENTITY, Manufacturer) == 54);
static_assert(offsetof(TW_IDENTITY, ProductFamily) == 88);
static_assert(offsetof(TW_IDENTITY, ProductName) == 122);
static_assert(offsetof(TW_ENUMERATION, ItemList) == 14);
static_assert(sizeof(TW_ONEVALUE) == 6);
static_assert(offsetof(TW_ONEVALUE, Item) == 2);
static_assert(sizeof(TW_PENDINGXFERS) == 6);
static_assert(sizeof(TW_SETUPMEMXFER) == 12);
static_assert(sizeof(TW_STATUS) == 4);
static_assert(sizeof(TW_IMAGEINFO) == 42);
static_assert(offsetof(TW_IMAGEINFO, BitsPerSample) == 18);
static_assert(offsetof(TW_IMAGEINFO, PixelType) == 38);
static_assert(offsetof(TW_IMAGEMEMXFER, BytesPerRow) == 2);
static_assert(offsetof(TW_IMAGEMEMXFER, Memory) == 26);
// Pointer-width layouts (a 32-bit compile of this header checks them too).
constexpr size_t kTwPointerSize = sizeof(void *);
static_assert(sizeof(TW_CAPABILITY) == 4 + kTwPointerSize);
static_assert(offsetof(TW_CAPABILITY, hContainer) == 4);
// In a 64-bit process this is 10 bytes; natural alignment would pad it to 16.
static_assert(sizeof(TW_EVENT) == kTwPointerSize + 2);
static_assert(sizeof(TW_USERINTERFACE) == 4 + kTwPointerSize);
static_assert(sizeof(TW_MEMORY) == 8 + kTwPointerSize);
// The fixed part is 26 bytes before Memory plus 8 for its Flags and Length, giving 42 bytes with
// 8-byte pointers and 38 with 4-byte ones.
static_assert(sizeof(TW_IMAGEMEMXFER) == 34 + kTwPointerSize);
