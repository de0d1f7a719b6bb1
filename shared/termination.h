#pragma once

namespace zt {

// Ends the running application cleanly (QCoreApplication::quit) on SIGINT and SIGTERM.
void quitOnTerminationSignals();

} // namespace zt
