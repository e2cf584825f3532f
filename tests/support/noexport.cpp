// A library without the driver entry, for the binding test.
extern "C" __attribute__((visibility("default"))) int NotTheEntry(int command, void *) {
  return command;
}
