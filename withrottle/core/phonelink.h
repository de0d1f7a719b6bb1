// One connected phone as the bridge's locomotives see it: something that takes
// the bridge's WiThrottle lines. A WiThrottle app over TCP and a browser tab over
// a WebSocket are each one; the server that holds its connection decides how a
// line reaches it.
#pragma once

#include <QString>

namespace zt::withrottle {

class PhoneLink
{
public:
    virtual ~PhoneLink() = default;
    // One line for the phone, without its line end. Never re-enters the bridge:
    // a connection that fails on it is ended later, from the event loop.
    virtual void send(const QString &line) = 0;
};

} // namespace zt::withrottle
