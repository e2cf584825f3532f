/* Colour restoration (ROC) and grain smoothing (GEM) library with a C interface.
 *
 * The caller describes its images by reference only; the library never sees a whole image.
 * It pulls and pushes rectangles of rows through the caller's row callbacks, 16-bit samples
 * in planes, and takes its working memory through the caller's allocation callbacks.
 *
 * A run has two passes, each Init, Begin, Process until Complete, End:
 *   1. statistics pass (pass 0): reads the source and writes a small statistics image
 *      (one channel, 16 bits) whose size DRAGInit returns in DRAGInitInfo; the caller
 *      creates that image and hands its reference to DRAGSetStatisticsImageInfo;
 *   2. processing pass (pass 1): reads the source and the statistics image, restores the
 *      colour into the work image (the source area inside a border), then smooths the
 *      grain from the work image into the destination. Every destination row is written
 *      exactly once.
 * Each DRAGProcess call works one bounded slice of rows and reports progress 0..100; the
 * caller may stop between slices with DRAGEnd.
 *
 * Strengths are 0..100. A strength of 0, or the step switched off, leaves the pixels as
 * they are. Most calls return 0 on success and a negative DRAG_ERROR_* code otherwise.
 */
#ifndef TAVRO_DRAGZEL_H
#define TAVRO_DRAGZEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DRAG_API __attribute__((visibility("default")))
#else
#define DRAG_API
#endif

enum {
  DRAG_OK = 0,
  DRAG_ERROR_NOT_LOADED = -1,
  DRAG_ERROR_PARAMETER = -2,
  DRAG_ERROR_STATE = -3,
  DRAG_ERROR_CALLBACK = -4,
  DRAG_ERROR_MEMORY = -10 /* also what the allocation callback returns on failure */
};

enum { DRAG_VERSION = 2 };
enum { DRAG_PASS_STATISTICS = 0, DRAG_PASS_PROCESS = 1 };
/* Border the work image needs around the source area on every side. */
enum { DRAG_WORK_BORDER = 24 };

/* A rectangle of rows in the order the callbacks use: end column (exclusive), start
 * column, start row, end row (exclusive). */
typedef struct DRAGRect {
  int32_t endColumn;
  int32_t startColumn;
  int32_t startRow;
  int32_t endRow;
} DRAGRect;

/* One image as the library knows it: the caller's own pointer (handed back in the
 * callbacks, never dereferenced), the geometry, and the area of it to use. */
typedef struct DRAGImageRef {
  void *image;
  int32_t width;
  int32_t height;
  int32_t channels; /* 1 or 3 */
  DRAGRect rect;
} DRAGImageRef;

/* Row callbacks. The buffer holds the rectangle's 16-bit samples in planes: every sample
 * of channel 0 row by row, then channel 1, then channel 2. Samples keep the source's range
 * (0..255 for an 8-bit source). 0 = success. */
typedef int (*DRAGReadRowsFn)(const DRAGRect *rect, uint16_t *rows, void *image);
typedef int (*DRAGWriteRowsFn)(const DRAGRect *rect, const uint16_t *rows, void *image);
/* Stores a heap block of size bytes in *block (null on failure); 0, or DRAG_ERROR_MEMORY. */
typedef int (*DRAGAllocFn)(void **block, size_t size);
typedef int (*DRAGFreeFn)(void *block);
/* Stores value into *target. Part of the record; this library does not call it. */
typedef int (*DRAGPassValueFn)(int value, int unused1, int unused2, int *target);

/* The parameter record of DRAGInit, used by both passes. Fields named reserved carry the
 * values the comment gives and are not interpreted. */
typedef struct DRAGParams {
  uint16_t size; /* DRAG_PARAMS_SIZE */
  uint16_t reserved2;
  int32_t reserved4;   /* 1 */
  int32_t reserved8;   /* 1 */
  int32_t bits;        /* bits per sample of the source: 8 or 16 */
  uint16_t resolution; /* source resolution in dpi, low 16 bits */
  uint16_t reserved18;
  int32_t lastRow;  /* source height - 1 */
  int32_t negative; /* 1 when the film is not positive; the image is restored as given */
  int32_t reserved28;
  DRAGReadRowsFn readRows;
  DRAGWriteRowsFn writeRows;
  DRAGAllocFn alloc;
  DRAGFreeFn free;
  DRAGPassValueFn passValue;
  int32_t pass;                  /* DRAG_PASS_STATISTICS or DRAG_PASS_PROCESS */
  DRAGImageRef statisticsSource; /* statistics pass: the source, whole */
  DRAGImageRef statisticsImage;  /* statistics pass: written by the caller after DRAGInit */
  int32_t reserved120;
  DRAGImageRef source;      /* processing pass: the source, whole */
  DRAGImageRef work;        /* processing pass: work image, rect = source area in the border */
  DRAGImageRef statistics;  /* processing pass: the statistics image, whole */
  DRAGImageRef destination; /* processing pass: the destination, whole */
  int32_t rocOn;
  int32_t rocLevel;
  int32_t gemOn;
  int32_t gemLevel;
  int32_t reserved268;
  int32_t reserved272;
  int32_t reserved276;
  int32_t reserved280; /* 1 */
} DRAGParams;

/* The value of DRAGParams.size: the record's own size in the caller's process (284 bytes
 * in a 32-bit one, where the field names give the offsets). */
#define DRAG_PARAMS_SIZE ((uint16_t)sizeof(DRAGParams))

/* Filled by the caller with size 12 and zeroes; the statistics pass's DRAGInit returns the
 * statistics image's size in it. */
typedef struct DRAGInitInfo {
  uint16_t size;
  uint16_t reserved;
  int32_t statisticsWidth;
  int32_t statisticsHeight;
} DRAGInitInfo;

/* The caller's status record: the library leaves the code of the last call in it. */
typedef struct DRAGStatus {
  int32_t code;
  int32_t detail;
} DRAGStatus;

typedef struct DRAGInstance *DRAGHandle;

DRAG_API int DRAGLoad(void);
DRAG_API int DRAGVersion(void);
/* memoryMegabytes bounds the working memory of one slice, and with it the 16-bit size of
 * every rectangle handed to the row callbacks (64 when 0 or less); the other two are
 * reserved. Null when the library is not loaded or no instance can be made. */
DRAG_API DRAGHandle DRAGNew(int memoryMegabytes, int reserved1, int reserved2);
DRAG_API int DRAGInit(DRAGHandle handle, const DRAGParams *params, DRAGInitInfo *info, DRAGStatus *status);
DRAG_API int DRAGSetStatisticsImageInfo(DRAGHandle handle, const DRAGImageRef *statistics);
DRAG_API int DRAGBegin(DRAGHandle handle, DRAGStatus *status);
/* Works at most sliceRows rows (at least one) and stores the pass's progress, 0..100. */
DRAG_API int DRAGProcess(DRAGHandle handle, int sliceRows, unsigned *progress, DRAGStatus *status);
/* Non-zero once the running pass is done. */
DRAG_API int DRAGComplete(DRAGHandle handle);
/* Ends the pass, done or not, and frees its working memory. */
DRAG_API int DRAGEnd(DRAGHandle handle, DRAGStatus *status);
/* Milliseconds spent in the current or last pass. */
DRAG_API int DRAGGetDuration(DRAGHandle handle);
DRAG_API int DRAGDelete(DRAGHandle handle);
DRAG_API int DRAGUnload(void);

#ifdef __cplusplus
}
#endif

#endif /* TAVRO_DRAGZEL_H */
