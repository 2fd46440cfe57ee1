#pragma once

#include <cstdint>

namespace tolvin {

// Values that Tolvin's own synthetic keyboard input carries in the extra-information field of
// the input record, so that the keyboard hook can tell it apart.
//
// ownInputMarker: modifier releases, barrier keys and the copy/paste key combinations. The hook
// never takes such an event for a change of key state.
inline constexpr std::uint32_t ownInputMarker = 0x544C5631; // "TLV1"
// processInjectedMarker: injected input carrying it is processed like typed input. Tolvin sends
// none itself; the hook only recognises it.
inline constexpr std::uint32_t processInjectedMarker = 0x544C5650; // "TLVP"

} // namespace tolvin
