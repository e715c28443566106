#pragma once
// Device-change notices as the main window receives them in WM_DEVICECHANGE:
// wParam is the event, lParam points to a header that says what kind of
// device the notice is about. The drivers keep every header they post alive
// for the rest of the process, because a posted notice may be dispatched
// after the object that posted it is gone.
#include <cstdint>

// A 128-bit interface identifier.
struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::uint8_t D4[8] = {};
  bool operator==(const TGUID&) const = default;
};

// Events (wParam).
constexpr unsigned DBT_DEVNODES_CHANGED = 0x0007;
constexpr unsigned DBT_DEVICEARRIVAL = 0x8000;
constexpr unsigned DBT_DEVICEREMOVECOMPLETE = 0x8004;

// Device types (the header's dbch_devicetype).
constexpr std::uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;
constexpr std::uint32_t DBT_DEVTYP_HANDLE = 6;

// Common start of every notice header.
struct DEV_BROADCAST_HDR {
  std::uint32_t dbch_size;
  std::uint32_t dbch_devicetype;
  std::uint32_t dbch_reserved;
};

// A device of a registered interface came or went.
struct DEV_BROADCAST_DEVICEINTERFACE {
  std::uint32_t dbch_size;
  std::uint32_t dbch_devicetype;  // DBT_DEVTYP_DEVICEINTERFACE
  std::uint32_t dbch_reserved;
  TGUID dbch_classguid;
};

// An opened device, known by its handle, went away.
struct DEV_BROADCAST_HANDLE {
  std::uint32_t dbch_size;
  std::uint32_t dbch_devicetype;  // DBT_DEVTYP_HANDLE
  std::uint32_t dbch_reserved;
  void* dbch_handle;
};
