// The part of the layer that each program and library links a copy of: its own count of
// boxes and the recorder. The presenter is the process's one (presenter.cpp).
#include <atomic>

#include "msgbox.h"

namespace tavro::msgbox {
namespace {

std::atomic<uint64_t> g_shown{0};

}  // namespace

uint64_t ShownCount() {
  return g_shown.load();
}

int Show(const std::string &text, const std::string &caption, int style) {
  ++g_shown;
  return Present(Request{text, caption, style});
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
