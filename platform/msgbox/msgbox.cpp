#include "msgbox.h"

#include <atomic>
#include <cstdio>

namespace tavro::msgbox {
namespace {

std::mutex g_presenterMutex;
Presenter g_presenter;
std::atomic<uint64_t> g_shown{0};

}  // namespace

int DefaultAnswer(int style) {
  switch (style & 0xF) {
    case kYesNo:
    case kYesNoCancel: return kIdYes;
    default: return kIdOk;
  }
}

uint64_t ShownCount() {
  return g_shown.load();
}

int Show(const std::string &text, const std::string &caption, int style) {
  ++g_shown;
  Presenter p;
  {
    std::lock_guard<std::mutex> lock(g_presenterMutex);
    p = g_presenter;
  }
  Request r{text, caption, style};
  if (p) return p(r);
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  return DefaultAnswer(style);
}

Presenter SetPresenter(Presenter presenter) {
  std::lock_guard<std::mutex> lock(g_presenterMutex);
  Presenter previous = std::move(g_presenter);
  g_presenter = std::move(presenter);
  return previous;
}

Recorder::Recorder(std::vector<int> answers) : m_answers(std::move(answers)) {
  m_previous = SetPresenter([this](const Request &r) { return Answer(r); });
}

Recorder::~Recorder() {
  SetPresenter(std::move(m_previous));
}

int Recorder::Answer(const Request &r) {
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t index = m_requests.size();
  m_requests.push_back(r);
  return index < m_answers.size() ? m_answers[index] : DefaultAnswer(r.style);
}

std::vector<Request> Recorder::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

size_t Recorder::Count() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests.size();
}

}  // namespace tavro::msgbox
