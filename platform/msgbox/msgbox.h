// Message boxes for code that has no window of its own: the driver libraries, worker
// threads and start-up. A caller asks with a text, a caption and a style (buttons and
// icon) and gets the button the user pressed.
//
// Who answers is set once per process: the main program installs a presenter that shows
// the box on its GUI thread (a request from another thread is marshalled there and the
// caller waits); tests install a Recorder. Without a presenter the request is written to
// standard error and answered with the box's default button.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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

// How many boxes were asked for so far in this process (by anyone, on any thread).
uint64_t ShownCount();

// The answer a box gives when nobody can press a button: OK, or Yes for Yes/No boxes.
int DefaultAnswer(int style);

// Installs the presenter for the process (an empty one restores the default) and
// returns the previous one.
Presenter SetPresenter(Presenter presenter);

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
