// Telling the network that the bridge serves: an mDNS service record
// "_withrottle._tcp" with the machine's name, which the phone apps list. The bridge
// sees only this interface, so tests use a fake and never touch the network.
#pragma once

#include <QString>

#include <memory>

class QObject;

namespace zt::withrottle {

inline constexpr char kServiceType[] = "_withrottle._tcp";

class Advertiser
{
public:
    virtual ~Advertiser() = default;
    // Announces `name` on `port` from now on. Failures are reported once through
    // the log and otherwise ignored: the bridge serves all the same.
    virtual void publish(const QString &name, quint16 port) = 0;
};

// The advertiser on the Avahi daemon, driven by the Qt event loop of the calling
// thread.
std::unique_ptr<Advertiser> makeAvahiAdvertiser();

} // namespace zt::withrottle
