// zt-withrottle without its command line: the locomotives the phones drive
// (locomotives.h), the server the WiThrottle apps connect to (phoneserver.h) and
// the web throttle's server for browsers (webserver.h), on one clock.
#pragma once

#include "withrottle/core/locomotives.h"
#include "withrottle/core/phoneserver.h"
#include "withrottle/core/webserver.h"

#include <QHostAddress>
#include <QObject>

#include <memory>

namespace zt {
class ClientSession;
class SecondClock;
} // namespace zt

namespace zt::withrottle {

class Bridge : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxPhones = Locomotives::kMaxPhones;
    static constexpr int kMaxLocosPerPhone = Locomotives::kMaxLocosPerPhone;
    static constexpr int kRereadsPerSecond = Locomotives::kRereadsPerSecond;
    static constexpr int kSilentConnectionSeconds = PhoneServer::kSilentConnectionSeconds;

    // The clock counts the heartbeat; nullptr uses the system clock.
    explicit Bridge(ClientSession &session, SecondClock *clock = nullptr,
                    QObject *parent = nullptr);
    ~Bridge() override;

    bool listen(const QHostAddress &address, quint16 port)
    {
        return m_phones.listen(address, port);
    }
    quint16 serverPort() const { return m_phones.serverPort(); }
    QString errorString() const { return m_phones.errorString(); }

    // Serves the web throttle too, and announces its port to the apps.
    bool listenWeb(const QHostAddress &address, quint16 port);
    quint16 webPort() const { return m_web.serverPort(); }
    QString webErrorString() const { return m_web.errorString(); }

    void setRoster(const QList<RosterEntry> &roster) { m_locos.setRoster(roster); }
    void setLabels(bool on) { m_locos.setLabels(on); }

    // Phones of every kind.
    int phoneCount() const { return m_locos.phoneCount(); }
    int powerState() const { return m_locos.powerState(); }
    int speedRequestsSent(int address) const { return m_locos.speedRequestsSent(address); }

    Locomotives &locomotives() { return m_locos; }
    SecondClock &clock() { return *m_clock; }

Q_SIGNALS:
    void phoneCountChanged(int count);

private:
    std::unique_ptr<SecondClock> m_ownClock;
    SecondClock *m_clock;
    Locomotives m_locos;
    PhoneServer m_phones;
    WebServer m_web;
};

} // namespace zt::withrottle
