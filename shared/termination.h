#pragma once

namespace zt {

// A write to a pipe or socket whose reader has gone fails with EPIPE instead of
// ending the process by SIGPIPE: a log reader that quits, or a client that hangs
// up, must not take the program with it. Every program calls this first in main().
void ignoreBrokenPipes();

// Ends the running application cleanly (QCoreApplication::quit) on SIGINT, SIGTERM
// and SIGHUP (the terminal or the session that started the program went away).
// Also ignores SIGPIPE.
void quitOnTerminationSignals();

} // namespace zt
