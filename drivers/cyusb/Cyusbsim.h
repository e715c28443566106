#pragma once
// The simulated USB ports of the CyUSB library: in use by every device
// object made while the simulated world exists (ZORFEL_SIM names a chip).
// The world's board, its firmware on the world's bus, is plugged in as soon
// as the world is first seen; tests and the demo plug and unplug devices
// here, and the device objects hear of it as they would of real hardware.
// Everything runs on the one thread that drives the board.
#include <vector>

#include "CyUsbBoard.h"
#include "Cyusb.h"
#include "UsbDevice.h"

namespace cyusb {

// Plugs a device in (not owned; it stays valid while plugged). It gets the
// next index; device objects with a window post the arrival notices.
CYUSB_API void SimPlug(sim::UsbDevice* device);
// Takes a device out; a device object that has it open posts its removal.
// Transfers on it fail from now on.
CYUSB_API void SimUnplug(sim::UsbDevice* device);
// The devices plugged in, in index order.
CYUSB_API std::vector<sim::UsbDevice*> SimDevices();
// The board on the world's bus, plugged in or not; nullptr without a world.
CYUSB_API sim::CyUsbBoard* SimWorldBoard();

}  // namespace cyusb
