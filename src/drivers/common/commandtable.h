// The command table of a driver library: one row per served command code, naming the
// handler and whether it reads or writes the caller's block. Every library writes its
// command set down as one such table and dispatches through RunCommand, so an unserved
// code and a missing block are answered by the same rule in every library: 0, with
// nothing touched.
#pragma once

#include <cstddef>
#include <cstring>

// A handler runs on the library's one device object with the caller's data pointer.
template <typename Device>
struct CommandRow {
  int code;
  int (*handler)(Device &device, void *data);
  bool usesBlock;  // the handler reads or writes the caller's block
};

// A library's table as the lookup and the tests see it.
template <typename Device>
struct CommandTable {
  const CommandRow<Device> *rows;
  size_t count;

  template <size_t N>
  constexpr CommandTable(const CommandRow<Device> (&table)[N]) : rows(table), count(N) {}
  constexpr const CommandRow<Device> *begin() const { return rows; }
  constexpr const CommandRow<Device> *end() const { return rows + count; }
};

// The row that serves a code, or null for an unserved code.
template <typename Device>
constexpr const CommandRow<Device> *FindCommand(CommandTable<Device> table, int code) {
  for (const CommandRow<Device> &row : table)
    if (row.code == code) return &row;
  return nullptr;
}

// True when no code has two rows; the libraries check their tables at compile time.
template <typename Device>
constexpr bool CodesAreUnique(CommandTable<Device> table) {
  for (size_t i = 0; i < table.count; ++i)
    for (size_t j = i + 1; j < table.count; ++j)
      if (table.rows[i].code == table.rows[j].code) return false;
  return true;
}

// Runs one command through the table: 0 for an unserved code and for a null block given
// to a command that reads or writes its block (instead of faulting inside the library).
template <typename Device>
int RunCommand(CommandTable<Device> table, Device &device, int code, void *data) {
  const CommandRow<Device> *row = FindCommand(table, code);
  if (!row || (row->usesBlock && !data)) return 0;
  return row->handler(device, data);
}

// Reads a plain value passed in a command's block (the codes whose handler takes a value).
template <typename T>
T ValueIn(const void *data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// The caller's block as the handler's block type.
template <typename T>
T *Block(void *data) {
  return static_cast<T *>(data);
}
