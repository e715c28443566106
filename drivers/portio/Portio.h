#pragma once
// The port-I/O driver library: read and write one byte at an I/O port
// address, all that the parallel-port adapter needs of the machine. The host
// links it, so it must be present for the host to start.
//
// Where the bytes go, decided per port address:
//   - ZORFEL_SIM names a chip: a simulated parallel port with the programmer
//     board on it, on the simulated world's bus (any base address; offset 0
//     data, 1 status, 2 control);
//   - else the real port: the ppdev device /dev/parportN whose base address
//     (/proc/sys/dev/parport/parportN/base-addr) is the port's, claimed for
//     this process in compatibility mode with the data lines driven; a port
//     that the kernel names another holder for (devices/active: the
//     printer driver's lpN, another program's ppdevN) is busy at once, and
//     a claim that still has to wait is ended after a short bound (the port
//     then counts as busy too). ppdev runs every call of every program and
//     port under one lock that no signal interrupts, which another program's
//     claim keeps while it sleeps for its own port; a claim of ours stuck
//     behind it is given up on after the bound and a short grace (about
//     50 ms in all): the port is busy, the claim's thread closes its file
//     by itself once the kernel lets the claim return, and until then every
//     port is busy at once, with no further claim. Where no ppdev device
//     serves the address (none with that base, or the port is there but the
//     ppdev module is not loaded), direct port access (ioperm, root only) on
//     x86 after a check that a port answers at that address;
//   - else nothing is reachable: standard error says so, once for each port
//     and reason, writes go nowhere, and every read gives 0x7F, which the
//     board's SDA sense shows as a released line, so no address is ever
//     acknowledged.
//
// A real port is decided, and its ppdev device claimed, for a session: at
// the first access after PortIoOpenSession, and given back at
// PortIoCloseSession, so the printer driver and other ppdev programs have
// the port whenever no session holds it. Each session decides anew: a port
// that was busy, refused or without ppdev is tried again. An access outside
// any session takes the port for that access alone and gives it straight
// back (claim, set-up and release each time); a bus is driven inside a
// session.
#include <cstdint>

#define PORTIO_API __attribute__((visibility("default")))

extern "C" {

PORTIO_API std::uint8_t PortIoReadByte(std::uint32_t port);
PORTIO_API void PortIoWriteByte(std::uint32_t port, std::uint8_t value);

// A session on the port whose registers start at `base` (+0 data, +1
// status, +2 control). Sessions on the same base nest; the last close gives
// the port back. The test hook and the simulation need no session, and a
// close without its open does nothing.
PORTIO_API void PortIoOpenSession(std::uint32_t base);
PORTIO_API void PortIoCloseSession(std::uint32_t base);

// Test hooks. A hook set here takes every access, before the simulation and
// the real port; nullptr functions remove it.
typedef std::uint8_t (*PortIoReadHook)(void* context, std::uint32_t port);
typedef void (*PortIoWriteHook)(void* context, std::uint32_t port, std::uint8_t value);
PORTIO_API void PortIoSetHookForTesting(PortIoReadHook read, PortIoWriteHook write, void* context);

// Ends every session (giving back its port) and forgets the problems said so
// far, and makes the real backend look for parport devices under `sysRoot`
// (its "proc/sys/dev/parport" and "dev" folders; nullptr for "/") and use
// direct port access only when `allowDirectAccess` is non-zero.
PORTIO_API void PortIoResetForTesting(const char* sysRoot, int allowDirectAccess);

// The system calls behind the real port, for tests: the ppdev device is
// opened, controlled and closed through Open/Ioctl/Close, direct access goes
// through Ioperm/In/Out. Results are 0 (Open: a descriptor) or -errno.
// A claim that has not come back after ClaimBoundMs is woken with a signal
// and counts as busy. One still out 30 ms later is given up on: its thread
// goes on alone and, when the Ioctl returns, calls Close on that descriptor,
// so Context must serve those two calls until then, even past a later
// PortIoSetSystemForTesting.
typedef struct PortIoSystemCalls {
  void* Context;
  int (*Open)(void* context, const char* path);
  int (*Ioctl)(void* context, int fd, unsigned long request, void* arg);
  void (*Close)(void* context, int fd);
  int (*Ioperm)(void* context, unsigned long from, unsigned long count, int on);
  std::uint8_t (*In)(void* context, std::uint16_t port);
  void (*Out)(void* context, std::uint8_t value, std::uint16_t port);
  unsigned ClaimBoundMs;
} PortIoSystemCalls;
// Copies `calls`; nullptr goes back to the system's own. Takes effect for
// ports decided from now on.
PORTIO_API void PortIoSetSystemForTesting(const PortIoSystemCalls* calls);

// How the port at this address is reached: "hook", "simulated", "ppdev",
// "direct", "none". Inside a session, the session's port (decided now if no
// access has yet); outside, decided for this call alone.
PORTIO_API const char* PortIoBackendName(std::uint32_t port);

}  // extern "C"
