// `dekodo --read FILE.dec --out VALUES.val` and `dekodo --write VALUES.val
// [--main ADDRESS]`: a decoder backed up into a values file and restored from
// one, without the window, through the running server (started when missing) and
// the same programming engine as the window.
//
// Exit statuses: 0 every CV read or written; 1 some CV could not be read (named
// on standard error), the description defines no CV, the interface does not
// answer or the connection went, or a write failed (named, the rest not written);
// 2 usage or file error; 3 no server connection within 15 s (standard error says
// why: no server, its language not chosen yet, no interface).
//
// A read writes its values file only when every CV was read, and then whole (a
// temporary file that replaces the old one), so a failed run leaves the previous
// backup as it was. A write writes exactly the CVs the values file holds.
// A bare description name is also looked for in the data folder.
#pragma once

#include <QStringList>
#include <QTextStream>

#include <qcoro/qcorotask.h>

namespace zt::dekodo {

inline constexpr int kBackupOk = 0;
inline constexpr int kBackupCVFailed = 1;
inline constexpr int kBackupUsage = 2;
inline constexpr int kBackupNoServer = 3;

// True when the arguments (program name first) ask for --read or --write.
bool isBackupCommand(const QStringList &arguments);

// Runs the command to its end; the result is the exit status. It waits more
// than `connectSeconds` whole seconds for the command connection.
QCoro::Task<int> runBackupCommand(QStringList arguments, QTextStream &err, int connectSeconds = 15);

} // namespace zt::dekodo
