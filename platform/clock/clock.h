// Time for the whole system: the tick counter, local time, millisecond sleeps and the
// high-resolution busy wait. Every sleep and timed wait goes through here.
//
// TAVRO_TIME_SCALE (a non-negative number, default 1) scales every wait; 0 means no real
// waiting. The time a scaled wait skips is added to the tick counter, so code that waits
// "until 15 s have passed on the tick counter" sees its 15 s pass at once under scale 0
// and its loops end after the same number of steps as in real time.
#pragma once

#include <cstdint>

namespace tavro::clock {

// Milliseconds since an arbitrary start, monotonic, including the skipped wait time.
uint32_t TickCount();
// The same in microseconds, for the busy wait and fine timing.
uint64_t TickCountUs();

// The time that simulated devices run on: the tick counter in microseconds, except that
// under scale 0 only the waits count, so a simulated motor moves exactly as far as the
// waits of the code that drives it, however busy the machine is. A device and the driver
// that drives it share this copy of the clock when they live in one program or library.
uint64_t SimulatedTimeUs();
// For a program whose simulated devices answer drivers loaded from libraries (a device
// behind an emulated USB node, its driver behind libusb): from the call on, this copy's
// SimulatedTimeUs runs on the process's counter of skipped waits (simtime.h), which the
// drivers' copies feed, and this copy feeds it only with the waits of the threads that
// answer for the devices (MarkDeviceThread), not with the program's own. So the devices
// move exactly as far as their drivers and they themselves wait, as over the simulated
// backend, whatever else this program waits meanwhile.
void RunSimulatedTimeOnLoadedLibraries();
// Marks the calling thread as one that answers for simulated devices: its waits (the time
// a transfer takes on the device) count in the devices' time.
void MarkDeviceThread();

// The scale in force (read once from TAVRO_TIME_SCALE; SetTimeScale overrides it).
double TimeScale();
void SetTimeScale(double scale);

// Sleeps ms milliseconds of scaled time.
void SleepMs(uint32_t ms);
// The pause of a loop that polls (a status poller, a wait for another thread's progress),
// not a wait for the device. Above scale 0 exactly SleepMs. Under scale 0 it counts its ms
// as skipped, as SleepMs does, but sleeps a short real time (kPollPauseRealMs) instead of
// yielding, so that such a loop does not spin a core: each round keeps its simulated time,
// and only the rounds per real second fall.
void PollPauseMs(uint32_t ms);
constexpr uint32_t kPollPauseRealMs = 1;
// The pause of a loop that waits for another thread to let go of what it holds (the
// scanner, held by a scan), not for the device. Above scale 0 exactly SleepMs. Under scale
// 0 it sleeps kPollPauseRealMs for real and counts nothing: the holder counts its own
// waits, and both counting would add up concurrent waits, running the one tick counter
// ahead of the holder's timeline (a transfer's time-out would run out within real
// milliseconds while the waiter pauses beside it).
void HolderPauseMs(uint32_t ms);
// Waits us microseconds of scaled time without giving up the processor.
void BusyWaitUs(uint32_t us);
// Waits us microseconds of scaled time as a request to a device does (a USB transfer's
// round trip, in which the host waits in the system): asleep where the real wait is long
// enough for a sleep (kTransferSleepMinUs, the scheduler's slack being a fraction of it),
// else as BusyWaitUs, so that a short scaled wait keeps its length.
void TransferWaitUs(uint32_t us);
constexpr uint32_t kTransferSleepMinUs = 100;
// Converts a wait in milliseconds to the real wait it takes under the scale and records
// the skipped part; for waits done by other means (condition variables, device events).
uint32_t ScaleWaitMs(uint32_t ms);

struct LocalTime {
  int year, month, day;  // month 1-12
  int hour, minute, second;
  int millisecond;
  int weekday;  // 0 = Sunday
};
LocalTime Now();

}  // namespace tavro::clock
