// A driver library for the scan tests: command 32 delivers a scripted image through the
// scan block's line callback in chunks, optionally ending with a transport read failure
// (one more call with cancel set and no lines, then the scan fails). Commands 1 and 2 and
// every other command answer 1; command 18 answers the scripted last error.
#pragma once

#include <cstdint>

extern "C" {
typedef void (*ChunkHook)(int chunksDelivered);
// The image: pixel byte k of line y is (y * 7 + k) & 0xFF. readFailureAfter: the number
// of chunks delivered before the read failure, or -1 for none.
void ChunkDriver_Script(uint32_t colorMode, uint32_t width, uint32_t height, uint32_t status,
                        uint32_t chunkLines, int readFailureAfter);
// The scan command's result when no image is scripted, and the word command 18 answers.
void ChunkDriver_SetScanResult(int result, uint32_t lastError);
// Called after each delivered chunk, before the driver reads the cancel byte.
void ChunkDriver_SetHook(ChunkHook hook);
int ChunkDriver_Delivered();
}
