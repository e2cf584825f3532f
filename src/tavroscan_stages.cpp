// The stages of a frame that follow its passes, as the scan thread runs them: the
// processing chain, the output names and files, the uploads and the settings report.
#include "ipimageprocess.h"
#include "tavroglobals.h"
#include "tavrolang.h"
#include "tavroscan.h"
#include "tavroscan_chain.h"
#include "tavroscan_output.h"
#include "tavroscanner.h"

bool TavroScan::FrameChain(ScanFrameJob &job) {
  TavroScanner *sc = TheScanner;
  ScanChainFrame frame;
  frame.index = job.index;
  frame.ownerId = FileOwner();
  frame.recordIndex = job.recordIndex;
  frame.record = job.record;
  frame.width = sc->m_nWidth;
  frame.height = sc->m_nHeight;
  frame.bits = sc->m_nBitsPerSample;
  frame.scanDpi = job.blockDpi;
  frame.outputDpi = job.outputDpi;
  frame.document = m_pDocument;
  // Digital ROC restores the frame as it measured the preview of the run's settings: the
  // document's, or the one this run made for itself for other settings (the record's, else
  // the first one's).
  const RocGemPreview *measured = RocGemPreviewOf(
      m_bDocumentSettings ? m_pDocument->RocGemPreviews() : m_PassRocGemPreviews, job.recordIndex);
  if (measured) {
    frame.preview = &measured->pixels;
    frame.previewWidth = measured->width;
    frame.previewHeight = measured->height;
    frame.previewDpi = measured->dpi;
  }
  frame.frame = &m_Frame;
  const ScanChainHost host = ScanChainHost::For(*this, LangText("Base_Process") + "...");
  job.chain = std::make_shared<ScanChainResult>(
      RunScanChain(ScanChainSettings::FromProgram(m_nDriverResamples != 0), frame, host));
  if (job.chain->end != ScanChainEnd::Done) return false;
  job.currentFile = job.chain->current;
  return true;
}

void TavroScan::FrameOutputNames(ScanFrameJob &job) {
  PrepareScanOutputNames(job.index, job.count, job.tooLargeForDng);
}

bool TavroScan::FrameOutputs(ScanFrameJob &job) {
  if (!job.chain) return false;
  ScanOutputFrame frame;
  frame.index = job.index;
  frame.frameCount = job.count;
  frame.tooLargeForDng = job.tooLargeForDng;
  return WriteScanFrameOutputs(*this, frame, *job.chain) == ScanOutputEnd::Done;
}

void TavroScan::FrameUploads(const ScanFrameJob &job, bool) {
  RunScanUploads(job.index, job.count, m_pDialog->uploads.load() != 0);
}

void TavroScan::ProcessInfoReport() {
  WriteScanProcessInfo();
}
