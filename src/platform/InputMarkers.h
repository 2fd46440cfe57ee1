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
// replayMarker: a key the program held back and sends again as it was typed; the hook routes
// it like typed input but never takes it for a change of the user's key state.
inline constexpr std::uint32_t replayMarker = 0x544C5652; // "TLVR"
// restoreModifierMarker: a modifier key-down that presses again what the user held when the
// program let it go; the hook lets it through only while the user still holds that key.
inline constexpr std::uint32_t restoreModifierMarker = 0x544C564D; // "TLVM"
// stepSignalMarker: an F24 key-up that tells the hook thread, behind everything a deferred step
// typed, that the step has ended; always swallowed.
inline constexpr std::uint32_t stepSignalMarker = 0x544C5653; // "TLVS"

} // namespace tolvin
