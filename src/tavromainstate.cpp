// Program-wide values of the main window (see tavromainstate.h).
#include "tavromainstate.h"

#include "tavroprescan.h"

// Gives the shared state its start values: crop editing on, a run of one frame, nothing focused or
// aligned.
bool CropEditMode = true;
std::atomic<int> ScanRunFrameIndex{1};
std::atomic<int> ScanRunFrameCount{1};
std::atomic<uint8_t> NewStripPending{0};
std::atomic<uint8_t> PrescanFocusDone{0};
std::atomic<uint8_t> PrescanFocusDoneOther{0};
// Not 0, which is positive film: PreviewFocusAndDmin would then skip the first alignment.
std::atomic<int> PrescanDminDone{kDminNotDone};
int EditedFilmType = 0;
bool PreferenceFromToolPanel = false;
std::atomic<uint8_t> FilmMoveFromPanel{0};
wxString &FilmProfileName = ChosenFilmTermName;
