// The toolkit's own message boxes as they stand on the screen, reached through the toolkit
// the program runs on (its functions looked up at run time, so a test needs no toolkit
// header): the boxes shown, a box's text, title, width and place on the screen, its OK and
// where OK stands.
#pragma once

#include <dlfcn.h>

#include <functional>
#include <string>

namespace tavrotest {

class ToolkitBoxes {
 public:
  ToolkitBoxes() {
    Bind(m_toplevels, "gtk_window_list_toplevels");
    Bind(m_listFree, "g_list_free");
    Bind(m_visible, "gtk_widget_get_visible");
    Bind(m_mapped, "gtk_widget_get_mapped");
    Bind(m_width, "gtk_widget_get_allocated_width");
    Bind(m_height, "gtk_widget_get_allocated_height");
    Bind(m_respond, "gtk_dialog_response");
    Bind(m_isA, "g_type_check_instance_is_a");
    Bind(m_messageDialogType, "gtk_message_dialog_get_type");
    Bind(m_get, "g_object_get");
    Bind(m_free, "g_free");
    Bind(m_title, "gtk_window_get_title");
    Bind(m_forResponse, "gtk_dialog_get_widget_for_response");
    Bind(m_widgetWindow, "gtk_widget_get_window");
    Bind(m_origin, "gdk_window_get_origin");
    Bind(m_allocation, "gtk_widget_get_allocation");
    Bind(m_setData, "g_object_set_data");
    Bind(m_getData, "g_object_get_data");
  }
  bool Bound() const {
    return m_toplevels && m_listFree && m_visible && m_mapped && m_width && m_height && m_respond && m_isA &&
           m_messageDialogType && m_get && m_free && m_title && m_forResponse && m_widgetWindow && m_origin &&
           m_allocation;
  }
  // Calls visit for each message box shown on the screen; visit returns false to stop.
  // Returns how many were visited.
  int ForEachShown(const std::function<bool(void *box)> &visit) const {
    int seen = 0;
    List *all = m_toplevels();
    for (List *l = all; l; l = l->next) {
      if (!m_isA(l->data, m_messageDialogType()) || !m_visible(l->data) || !m_mapped(l->data)) continue;
      ++seen;
      if (!visit(l->data)) break;
    }
    m_listFree(all);
    return seen;
  }
  std::string Text(void *box) const {
    char *text = nullptr;
    m_get(box, "text", &text, nullptr);
    std::string out = text ? text : "";
    m_free(text);
    return out;
  }
  std::string Title(void *box) const {
    const char *title = m_title(box);
    return title ? title : "";
  }
  int Width(void *box) const { return m_width(box); }
  // The box's top and bottom on the screen (its own window, without the window manager's
  // frame).
  void TopAndBottom(void *box, int *top, int *bottom) const {
    int left = 0;
    *top = 0;
    m_origin(m_widgetWindow(box), &left, top);
    *bottom = *top + m_height(box);
  }
  void PressOk(void *box) const { m_respond(box, kResponseOk); }
  // Whether the box was marked as seen (a box shown later at the same address is a new one).
  bool Seen(void *box) const { return m_getData && m_getData(box, kSeenKey) != nullptr; }
  void MarkSeen(void *box) const {
    if (m_setData) m_setData(box, kSeenKey, const_cast<char *>(kSeenKey));
  }
  // The middle of the box's OK button on the screen, for a click with the pointer; false
  // when the box has no OK button.
  bool OkCentre(void *box, int *x, int *y) const {
    void *ok = m_forResponse(box, kResponseOk);
    if (!ok) return false;
    // A button has no window of its own: its allocation is relative to its parent's.
    Allocation a{};
    m_allocation(ok, &a);
    int left = 0, top = 0;
    m_origin(m_widgetWindow(ok), &left, &top);
    *x = left + a.x + a.width / 2;
    *y = top + a.y + a.height / 2;
    return true;
  }

 private:
  static constexpr int kResponseOk = -5;
  static constexpr const char *kSeenKey = "tavrotest-seen";
  struct Allocation {
    int x, y, width, height;
  };
  struct List {
    void *data;
    List *next, *prev;
  };
  template <typename F>
  static void Bind(F &f, const char *name) {
    f = reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
  }
  List *(*m_toplevels)() = nullptr;
  void (*m_listFree)(List *) = nullptr;
  int (*m_visible)(void *) = nullptr;
  int (*m_mapped)(void *) = nullptr;
  int (*m_width)(void *) = nullptr;
  int (*m_height)(void *) = nullptr;
  void (*m_respond)(void *, int) = nullptr;
  int (*m_isA)(void *, unsigned long) = nullptr;
  unsigned long (*m_messageDialogType)() = nullptr;
  void (*m_get)(void *, const char *, ...) = nullptr;
  void (*m_free)(void *) = nullptr;
  const char *(*m_title)(void *) = nullptr;
  void *(*m_forResponse)(void *, int) = nullptr;
  void *(*m_widgetWindow)(void *) = nullptr;
  int (*m_origin)(void *, int *, int *) = nullptr;
  void (*m_allocation)(void *, Allocation *) = nullptr;
  void (*m_setData)(void *, const char *, void *) = nullptr;
  void *(*m_getData)(void *, const char *) = nullptr;
};

}  // namespace tavrotest
