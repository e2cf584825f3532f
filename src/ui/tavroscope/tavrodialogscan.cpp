// The scan progress dialog (see tavrodialogscan.h).
#include "tavrodialogscan.h"

#include <vector>

#include "msgbox.h"
#include "progressmodel.h"
#include "scanready.h"
#include "tavroglobals.h"
#include "tavroimagelist.h"
#include "tavrolang.h"
#include "tavromain.h"
#include "tavromainstate.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "tavroviewer.h"
#include "updatecheck.h"
#include "threads.h"

using namespace progress;

// Shows one scan from start to end in a modal dialog. The constructor builds the controls, starts
// the 100 ms timer, settles the output names and starts the worker; from then on the base's tick
// copies the shared progress values into the controls. When the name check refuses the start, the
// status is marked done without a thread, so the dialog still closes through the tick, as after a
// finished run. The worker writes to m_Status, so it must be joined before that member goes.
std::atomic<int> ScanSimulatedPercent{0};
bool UpdateFileFetched = false;

namespace {

// The last value, false, makes the base store the waiting text through SetStatusText at each
// waiting tick instead of skipping a busy mutex.
constexpr TavroDialogProgressBase::Kind kScanKind = {true, &ScanSimulatedPercent,
                                                     "Scan : Cancel Scan : Simulate Scan Percent = ", false};

// Function-information byte 3: the holder reports frame indexes.
constexpr int kByteFrameIndexes = 3;

int ScanModelNow() {
  return TheScanner ? TheScanner->GetModelCode() : ModelCode;
}

// Reads the function information as raw bytes, so it depends on the layout of m_FunctionInfo: the
// flag is the fourth byte, at offset 3.
bool HolderReportsIndexes() {
  return TheScanner && reinterpret_cast<const uint8_t *>(&TheScanner->m_FunctionInfo)[kByteFrameIndexes] != 0;
}

int HolderFrameIndex() {
  return TheScanner ? TheScanner->GetFilmIndex() : 0;
}

// The result indexes the per-film-type settings IR and MultipleExposure, so an index outside 0 to
// kFilmTypes - 1 falls back to 0.
int FilmTypeNow() {
  return FilmTypeIndex >= 0 && FilmTypeIndex < kFilmTypes ? FilmTypeIndex : 0;
}

wxString SummaryText() {
  std::vector<int> dpi;
  for (const auto &image : ImageList) dpi.push_back(image->m_nScanDPI);
  SummaryInput in;
  in.filmTypeLabel = LangText("Tool_Main_FilmType");
  in.positive = LangText("Base_Positive");
  in.negative = LangText("Base_Negative");
  in.bw = LangText("Base_BW");
  in.resolutionLabel = LangText("Base_Resolution");
  in.filmType = FilmTypeIndex;
  in.holderState = HolderType;
  in.filmIndex = FilmIndex;
  in.filmIndex135 = FilmIndex135;
  in.model = ScanModelNow();
  in.resolution = SummaryResolution(dpi, CurrentImageIndex, HolderReportsIndexes(), HolderFrameIndex(), DPI);
  in.fleckAway = IR[FilmTypeNow()];
  in.firmwareVersion = FirmwareVersionNumber;
  return ScanSummary(in);
}

int AppMessage(const wxString &text, int style) {
  return tavro::msgbox::Show(text.utf8_string(), LangText("Base_AppName").utf8_string(), style);
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogScan, TavroDialogScanBase)
  EVT_BUTTON(wxID_ANY, TavroDialogScan::OnButton)
  EVT_TIMER(wxID_ANY, TavroDialogScan::OnTimer)
wxEND_EVENT_TABLE();
// clang-format on

TavroDialogScan::TavroDialogScan(wxWindow *parent)
    : TavroDialogScanBase(parent, LangText("Base_AppName"), wxSize(500, 200), kScanKind) {
  ScanPrepareFilmTerms();
  // The scan takes the document, kept files and tone tables of the holder position it
  // scans, as the prescan there named them.
  if (TheScanner) TheScanner->m_nImageOwnerKey = HolderFrameIndex();
  const wxString summary = SummaryText();

  m_pStaticScanNumber = new wxStaticText(this, wxID_ANY, wxString::Format("%d", ScanRunFrameIndex.load()),
                                         wxPoint(440, 10), wxDefaultSize, 0, "staticText");
  m_pStaticStatus =
      new wxStaticText(this, wxID_ANY, wxString(), wxPoint(10, 10), wxDefaultSize, 0, "staticText");
  m_pStaticSummary =
      new wxStaticText(this, wxID_ANY, summary, wxPoint(10, 70), wxDefaultSize, 0, "staticText");
  m_pGauge = new wxGauge(this, wxID_ANY, 100, wxPoint(10, 35), wxSize(480, -1), wxGA_HORIZONTAL,
                         wxDefaultValidator, "gauge");
  m_pButtonCancel = new wxButton(this, wxID_ANY, LangText("Base_Cancel"), wxPoint(210, 130), wxDefaultSize, 0,
                                 wxDefaultValidator, "button");
  // The base's tick enables Cancel, either while it shows the waiting text or once the thread's
  // own text appears.
  m_pButtonCancel->Disable();
  m_pGauge->Centre(wxHORIZONTAL);
  m_pButtonCancel->Centre(wxHORIZONTAL);
  Centre(wxBOTH);
  // Ticks write to the gauge, the status text and the button, so all three exist before the timer
  // starts.
  m_timer.Start(100);

  // Names prepared for an earlier scan never stand in for this one's.
  if (TheScanner)
    for (wxString &name : TheScanner->m_strAlternativeName) name.clear();
  if (!HandOverMode && !CheckOutputNames()) {
    // No worker exists here. The first tick finds done set and ends the dialog; as neither
    // cancelled nor failed is set, the base adds no message about a failed run.
    m_bStartStopped = true;
    m_Status.done = 1;
    return;
  }
  StartScanThread();
}

TavroDialogScan::~TavroDialogScan() {
  // The base destructor stops and joins too, but it runs only after m_Status, a member of the
  // class between, has been destroyed. Joining here keeps the thread's flags alive until it has
  // ended.
  m_timer.Stop();
  JoinWorker();
  m_pListFetch.reset();  // joins the fetch
  if (MainWindow && MainWindow->m_pViewer) MainWindow->m_pViewer->Refresh(false);
}

bool TavroDialogScan::CheckOutputNames() {
  OutputNameInput in;
  in.directory = PicturesFolder;
  in.imageName = ImageName;
  in.trailingIndex = TrailingIndex;
  in.digits = Digits;
  in.startNumber = StartNumber;
  in.holderFrameIndex = HolderFrameIndex();
  in.fileType = FileType;
  in.multipleExposure = MultipleExposure[FilmTypeNow()];
  // The image of this scan: the current one when it was prescanned at the holder's frame.
  const TavroImage *image = GetCurrentImage();
  // An image prescanned at another holder position says nothing about this scan's frames, so
  // frameCount then keeps its default.
  if (image && image->m_nHolderKey == in.holderFrameIndex)
    in.frameCount = static_cast<int>(image->m_listFrame.size());

  const OutputPlan plan = PlanOutputNames(in, [](const wxString &name) { return wxFileExists(name); });
  if (plan.kind == OutputPlan::Kind::MultiAsk) {
    const wxString question =
        FileExistQuestion(LangText("Dialog_ScanSetup_FileExist"), plan.existingList, LanguageName);
    // Yes starts the scan with the alternative names still cleared, and this path skips the folder
    // test below; No stops the start.
    return AppMessage(question, tavro::msgbox::kYesNo) == tavro::msgbox::kIdYes;
  }
  if (plan.storeNames && TheScanner)
    for (size_t i = 0; i < plan.names.size(); ++i) TheScanner->m_strAlternativeName[i] = plan.names[i];
  const int error = FolderTestError(plan.folderTestName);
  if (error == 0) return true;
  AppMessage(OutputFaultText(error, std::filesystem::path(plan.folderTestName.utf8_string())),
             tavro::msgbox::kOk);
  return false;
}

void TavroDialogScan::OnButton(wxCommandEvent &event) {
  // AskCancel returns only after the answer. Ticks go on meanwhile, and m_pStopDialog keeps them
  // from ending the dialog under the open confirmation.
  if (event.GetEventObject() == m_pButtonCancel) AskCancel();
}

void TavroDialogScan::OnTimer(wxTimerEvent &) {
  // The release file, once per program run, on the first tick that does not end the
  // dialog; the fetch runs on a worker of its own.
  if (!UpdateFileFetched && !(Done() && !m_pStopDialog)) {
    // Set before the folder is looked at, so an empty WorkFolder is not tried again at each tick.
    UpdateFileFetched = true;
    if (!WorkFolder.empty()) {
      m_pListFetch = std::make_unique<UpdateListFetch>();
      m_pListFetch->Start(WorkFolder);
    }
  }
  ProgressTick();
}

void TavroDialogScan::ConfirmedCancel() {
  // Raising the flags does not close the dialog: it stays until the worker reports done.
  // EndOfDialog then reads StepCancel and the driver's m_bCancel again to choose the return code.
  ScanCancel = 1;
  StepCancel = 1;
  if (TheScanner) TheScanner->m_bCancel = 1;
  m_pButtonCancel->Disable();
}
