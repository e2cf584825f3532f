// Message boxes for code that has no window of its own: the driver libraries, worker
// threads and start-up. A caller asks with a text, a caption and a style (buttons and
// icon) and gets the button the user pressed.
//
// Who answers is one presenter for the whole process: the main program and every driver
// library it loads link this layer, whose presenter lives in one shared library of the stage
// (libtavro_msgboxpresenter.so), so a box a driver asks for reaches the program's presenter.
// The main program installs the window's presenter, which shows every box on the window
// thread (a request from another thread waits there for its answer, as behind a modal box);
// tests install a Recorder. Without a presenter the request is written to standard error and
// answered with the box's default button.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// What the process's one presenter library exports.
#define TAVRO_MSGBOX_PROCESS __attribute__((visibility("default")))

namespace tavro::msgbox {

// Buttons (low four bits of the style).
constexpr int kOk = 0x0;
constexpr int kOkCancel = 0x1;
constexpr int kYesNoCancel = 0x3;
constexpr int kYesNo = 0x4;
// Icons.
constexpr int kIconError = 0x10;
constexpr int kIconQuestion = 0x20;
constexpr int kIconWarning = 0x30;
constexpr int kIconInformation = 0x40;
// The box stays above every other window, not only above the program's own.
constexpr int kTopmost = 0x40000;

// Answers.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

struct Request {
  std::string text;     // UTF-8
  std::string caption;  // UTF-8
  int style = kOk;
};

using Presenter = std::function<int(const Request &)>;

// Shows the box and returns the answer (one of the kId values).
int Show(const std::string &text, const std::string &caption, int style = kOk);

// How many boxes this program or library asked for so far (on any of its threads): each
// counts its own, so the program's count holds no box of a driver it loaded.
uint64_t ShownCount();

// The answer a box gives when nobody can press a button: OK, or Yes for Yes/No boxes.
TAVRO_MSGBOX_PROCESS int DefaultAnswer(int style);

// Installs the presenter for the process (an empty one restores the default) and
// returns the previous one. The presenter runs on the thread that asks.
TAVRO_MSGBOX_PROCESS Presenter SetPresenter(Presenter presenter);

// The process's presenter answering one request (Show counts the box and asks it).
TAVRO_MSGBOX_PROCESS int Present(const Request &request);

// The window's presenter: installs a presenter (SetPresenter) under which `show` shows
// every box on the calling thread, the window thread. A box asked for on another thread
// waits in a queue: `wake` is called to have the window thread show the queue soon (the
// program posts ShowWaiting to its event loop; false when it can show no more, and the box
// gets its default answer), and the asking thread waits for the answer. An empty `show`
// ends the window's presenter and restores the default.
TAVRO_MSGBOX_PROCESS void SetWindowPresenter(Presenter show, std::function<bool()> wake);
// True on the window thread of the window's presenter.
TAVRO_MSGBOX_PROCESS bool OnWindowThread();
// On the window thread: shows the boxes that other threads wait for; elsewhere nothing.
TAVRO_MSGBOX_PROCESS void ShowWaiting();
// The pause of a window thread that waits for another thread (a join, a driver's gate, the
// scanner's lock), which may wait for a box meanwhile: waits at most realMs for a box asked
// for by another thread and shows the waiting ones. False, at once, on any other thread.
TAVRO_MSGBOX_PROCESS bool PauseShowing(uint32_t realMs);

// Records every request and answers from a list (then with the default answer). It
// installs itself on construction and restores the previous presenter on destruction.
class Recorder {
 public:
  explicit Recorder(std::vector<int> answers = {});
  ~Recorder();
  Recorder(const Recorder &) = delete;
  Recorder &operator=(const Recorder &) = delete;

  std::vector<Request> Requests() const;
  size_t Count() const;

 private:
  int Answer(const Request &r);
  mutable std::mutex m_mutex;
  std::vector<Request> m_requests;
  std::vector<int> m_answers;
  Presenter m_previous;
};

}  // namespace tavro::msgbox
