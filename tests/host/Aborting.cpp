// A library that crashes while it loads: its start-up code aborts.
#include <cstdlib>

namespace {

[[gnu::constructor]] void CrashWhileLoading() { std::abort(); }

}  // namespace
