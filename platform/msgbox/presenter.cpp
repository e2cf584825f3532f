// The process's one presenter (msgbox.h): a shared library of the stage that the main program,
// each driver library and each test program find by its name, so all of them ask the same
// presenter. It also holds the window's presenter: the boxes that other threads wait for
// until the window thread shows them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>

#include "msgbox.h"

namespace tavro::msgbox {
namespace {

// A box asked for on another thread than the window's, and its answer.
struct Waiting {
  Request request;
  int answer = 0;
  bool answered = false;
};

struct Process {
  std::mutex lock;
  std::condition_variable changed;  // a box queued or answered
  Presenter presenter;
  // The window's presenter: its thread, how it shows a box, how it is woken.
  std::thread::id windowThread;
  Presenter windowShow;
  std::function<bool()> wake;
  std::deque<Waiting *> waiting;
};

// Never destroyed: a library may still ask while the process ends.
Process &TheProcess() {
  static Process *process = new Process;
  return *process;
}

int Unanswered(const Request &r) {
  std::fprintf(stderr, "[%s] %s\n", r.caption.c_str(), r.text.c_str());
  return DefaultAnswer(r.style);
}

// Answers every box still waiting when the window's presenter ends.
void AnswerAllWaiting(Process &p) {
  for (Waiting *w : p.waiting) {
    w->answer = DefaultAnswer(w->request.style);
    w->answered = true;
  }
  p.waiting.clear();
  p.changed.notify_all();
}

int AskWindow(const Request &r) {
  Process &p = TheProcess();
  std::unique_lock<std::mutex> lock(p.lock);
  if (!p.windowShow) {
    lock.unlock();
    return Unanswered(r);
  }
  if (std::this_thread::get_id() == p.windowThread) {
    const Presenter show = p.windowShow;
    lock.unlock();
    return show(r);
  }
  Waiting w{r};
  // Queued before the wake, so that the window thread finds it however soon it looks.
  p.waiting.push_back(&w);
  p.changed.notify_all();
  const auto wake = p.wake;
  lock.unlock();
  const bool woken = !wake || wake();
  lock.lock();
  if (!woken) {
    const auto it = std::find(p.waiting.begin(), p.waiting.end(), &w);
    if (it != p.waiting.end()) {
      p.waiting.erase(it);
      lock.unlock();
      return Unanswered(r);
    }
  }
  p.changed.wait(lock, [&] { return w.answered; });
  return w.answer;
}

bool OnWindowThreadLocked(const Process &p) {
  return p.windowShow && std::this_thread::get_id() == p.windowThread;
}

}  // namespace

int DefaultAnswer(int style) {
  switch (style & 0xF) {
    case kYesNo:
    case kYesNoCancel: return kIdYes;
    default: return kIdOk;
  }
}

Presenter SetPresenter(Presenter presenter) {
  Process &p = TheProcess();
  std::lock_guard<std::mutex> lock(p.lock);
  Presenter previous = std::move(p.presenter);
  p.presenter = std::move(presenter);
  return previous;
}

int Present(const Request &request) {
  Process &p = TheProcess();
  Presenter presenter;
  {
    std::lock_guard<std::mutex> lock(p.lock);
    presenter = p.presenter;
  }
  return presenter ? presenter(request) : Unanswered(request);
}

void SetWindowPresenter(Presenter show, std::function<bool()> wake) {
  Process &p = TheProcess();
  const bool ends = !show;
  {
    std::lock_guard<std::mutex> lock(p.lock);
    p.windowThread = std::this_thread::get_id();
    p.windowShow = std::move(show);
    p.wake = std::move(wake);
    if (ends) AnswerAllWaiting(p);
  }
  SetPresenter(ends ? Presenter() : Presenter(AskWindow));
}

bool OnWindowThread() {
  Process &p = TheProcess();
  std::lock_guard<std::mutex> lock(p.lock);
  return OnWindowThreadLocked(p);
}

void ShowWaiting() {
  Process &p = TheProcess();
  std::unique_lock<std::mutex> lock(p.lock);
  if (!OnWindowThreadLocked(p)) return;
  while (!p.waiting.empty()) {
    Waiting *w = p.waiting.front();
    p.waiting.pop_front();
    const Presenter show = p.windowShow;
    lock.unlock();
    const int answer = show ? show(w->request) : DefaultAnswer(w->request.style);
    lock.lock();
    w->answer = answer;
    w->answered = true;
    p.changed.notify_all();
  }
}

bool PauseShowing(uint32_t realMs) {
  Process &p = TheProcess();
  {
    std::unique_lock<std::mutex> lock(p.lock);
    if (!OnWindowThreadLocked(p)) return false;
    p.changed.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return !p.waiting.empty(); });
  }
  ShowWaiting();
  return true;
}

}  // namespace tavro::msgbox
