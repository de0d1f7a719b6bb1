// The web throttle's messages, without sockets: each WebSocket text message is one
// small JSON object with a "type". A browser's message is read into the WiThrottle
// command it stands for, so that a browser tab is driven by the same rules as an
// app; the bridge's WiThrottle lines for a tab become JSON messages for its page.
//
// From the page: {"type":"acquire"|"steal"|"release"|"stop","address":3},
// {"type":"speed","address":3,"value":0..126}, {"type":"direction","address":3,
// "forward":true}, {"type":"function","address":3,"function":0..28,"pressed":true},
// {"type":"steps","address":3,"steps":128|28|27|14}, {"type":"power","on":true}.
//
// To the page: {"type":"roster","locos":[{"name":..,"address":..}]},
// {"type":"power","state":0|1|2}, {"type":"message","text":..}, {"type":"acquired"|
// "released"|"steal","address":3}, {"type":"labels","address":3,"labels":[..]},
// {"type":"speed","address":3,"value":50}, {"type":"direction","address":3,
// "forward":true}, {"type":"function","address":3,"function":0,"on":true},
// {"type":"steps","address":3,"steps":128}.
#pragma once

#include "withrottle/core/protocol.h"

#include <QString>

#include <optional>

namespace zt::withrottle {

// No message of the page comes near this; a longer one is not read at all.
inline constexpr qsizetype kMaxWebMessageLength = 1024;
// The throttle a browser tab drives all its locomotives on (each by its own key).
inline constexpr char kWebThrottle[] = "W";

// The command a page's message asks for; nullopt for one that is malformed,
// oversized, of an unknown type or out of range.
std::optional<Command> commandFromWeb(const QString &message);

// The page's message for a line of the bridge; empty for a line the page has no
// use for (the protocol's version, the heartbeat, the web port).
QString webMessageFromLine(const QString &line);

} // namespace zt::withrottle
