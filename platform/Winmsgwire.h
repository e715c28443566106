#pragma once
// What travels on a window endpoint's socket. Every request has the same size;
// the answer to a caption query is a reply header and the caption's bytes,
// the answer to a send a reply header with the handler's result. A handler
// that keeps its reply back (DeferReply) first has an interim reply sent,
// with TakenMagic, and the reply with the result follows later.
//
// Only copies of this very build speak it: a request or reply of another
// layout carries another magic and is closed unanswered.
#include <cstddef>
#include <cstdint>

namespace winmsg {

constexpr std::uint32_t WireMagic = 0x324d575au;   // "ZWM2"
constexpr std::uint32_t TakenMagic = 0x544d575au;  // "ZWMT": the interim reply
constexpr std::uint32_t KindQueryCaption = 1;
constexpr std::uint32_t KindSend = 2;
// A longer caption makes a window unfindable.
constexpr std::size_t MaxCaption = 4096;
// Connections a window keeps at once; when they are all taken, the one idle
// the longest makes room for a new one.
constexpr std::size_t MaxConnections = 64;

struct Request {
  std::uint32_t Magic;
  std::uint32_t Kind;
  std::uint32_t Msg;
  std::uint32_t Reserved;
  std::uint64_t WParam;
  std::int64_t LParam;
  // The sending process's mark (ThisProcessMark), which the clipboard also
  // puts on the text that process wrote: the window reads for a request only
  // the text its own sender wrote.
  std::uint64_t Sender;
};
static_assert(sizeof(Request) == 40);

struct Reply {
  std::uint32_t Magic;
  std::uint32_t Length;  // caption bytes that follow (caption query)
  std::int64_t Result;   // the handler's result (send)
};
static_assert(sizeof(Reply) == 16);

}  // namespace winmsg
