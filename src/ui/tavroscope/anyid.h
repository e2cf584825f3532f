// The frame every window of the program follows for its events.
//
// Each window class has its own static event table. Every entry matches any id
// (wxID_ANY), and a handler never passes its event on: one handler per event type serves
// all of the window's controls, menu items and timers. The handler tells the sources
// apart through a small constant table of {id, member} rows that DispatchAnyId walks, so
// a window's switch is data, not an if-chain. The ids are the window's own page-local
// enum (or the fixed command ids of the menus).
//
// Wherever a table has scroll events it has all nine scroll types, bound to one handler
// through TAVRO_EVT_SCROLL_ALL.
#pragma once

#include <wx/event.h>

#include <cstddef>

// The nine scroll types, in the fixed order, to one handler.
// clang-format off
#define TAVRO_EVT_SCROLL_ALL(func)                                              \
  EVT_SCROLL_TOP(func) EVT_SCROLL_BOTTOM(func) EVT_SCROLL_LINEUP(func)          \
  EVT_SCROLL_LINEDOWN(func) EVT_SCROLL_PAGEUP(func) EVT_SCROLL_PAGEDOWN(func)   \
  EVT_SCROLL_THUMBTRACK(func) EVT_SCROLL_THUMBRELEASE(func) EVT_SCROLL_CHANGED(func)
// clang-format on

// One row of a dispatch table: the source's id and the member that serves it.
template <class Owner, class Event>
struct AnyIdRow {
  int id;
  void (Owner::*member)(Event &);
};

// Runs the member of the first row whose id is the event's id. False when no row has it
// (the event is then dropped, as the tables never pass events on).
template <class Owner, class Event, size_t N>
bool DispatchAnyId(Owner &owner, const AnyIdRow<Owner, Event> (&rows)[N], Event &event) {
  for (const AnyIdRow<Owner, Event> &row : rows) {
    if (row.id == event.GetId()) {
      (owner.*row.member)(event);
      return true;
    }
  }
  return false;
}

// A row of a table dispatched by a plain id (a command that did not come as an event):
// the member receives the id.
template <class Owner>
struct IdRow {
  int id;
  void (Owner::*member)(int id);
};

template <class Owner, size_t N>
bool DispatchId(Owner &owner, const IdRow<Owner> (&rows)[N], int id) {
  for (const IdRow<Owner> &row : rows) {
    if (row.id == id) {
      (owner.*row.member)(id);
      return true;
    }
  }
  return false;
}
