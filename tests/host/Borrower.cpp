// Linked against the library that exports SUMcuName; exports none itself.
extern "C" __attribute__((visibility("default"))) void Setup() {}
