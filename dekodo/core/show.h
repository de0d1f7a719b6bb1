// `dekodo --show FILE.dec`: a description checked from the command line. The file
// is loaded as the editor loads it, and the CVs the tree would list on the
// service track (categories view, as the editor starts) are printed as CSV:
//
//   cv,name,category,min,max,default,bits,value
//
// Exit status 0 when the load reached the end of the file; 1 when it ended early
// (the rows stored so far are printed, and one line on standard error names the
// file, the line and the reason) or defines no CV; 2 when the file cannot be
// opened. Lines that load but look wrong (letters in a number field, a minimum
// above the maximum, no header line, a UTF-8 byte-order mark) are warned about
// on standard error, "FILE:LINE: warning: ...". A bare file name that is not in
// the current folder is looked for in the data folder.
#pragma once

#include "dekodo/core/cvtable.h"

#include <QByteArray>
#include <QString>

class QTextStream;

namespace zt::dekodo {

// One CSV field, quoted when it holds a comma, a quote or a line break.
QString csvField(const QString &text);

// The CSV of the CVs the tree lists, in ascending CV number.
QString descriptionCsv(const EditorState &state);

// Runs the command and returns its exit status.
int showDescription(const QString &path, QTextStream &out, QTextStream &err);

} // namespace zt::dekodo
