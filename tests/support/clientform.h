// Client windows in tests: started on the played server.
#pragma once

#include "shared/registry.h"
#include "tests/support/fakeserver.h"

#include <QTest>

#include <memory>

namespace zt::test {

// A client program's main window, started as the program starts it: with "Lang"
// set, on the played server's ports and with fast timers. Whether it showed.
template <typename Form>
bool startClientForm(std::unique_ptr<Form> &form, const FakeServer &server, const QString &language)
{
    WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"), language);
    form = std::make_unique<Form>();
    form->session().client().setPorts(server.commandPort(), server.broadcastPort());
    form->session().setIntervals(50, 20, 20);
    form->start();
    form->show();
    return QTest::qWaitForWindowExposed(form.get());
}

} // namespace zt::test
