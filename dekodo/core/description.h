// Decoder description files (*.dec): everything the editor knows about a decoder.
//
// Each line is classified by its first five characters:
//   "*****"  header: character 6 the bit-numbering flag ("L" on, blank off,
//            anything else unchanged), characters 7.. the decoder name;
//   "+++++"  category: number, name[, flag] ("G" right after the comma marks the
//            speed-curve category);
//   "#####"  CV: number, minimum, maximum, no-bits flag, category, default, name;
//   anything else: a line of description text for the CV or category defined last.
// A CV is listed only when at least one text line (an empty one will do)
// follows its line.
//
// An error ends the load where it stands, without a message: what was stored
// stays, and the tree and chart are not rebuilt.
#pragma once

#include "dekodo/core/cvtable.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class QIODevice;

namespace zt::dekodo {

struct DescriptionLoad
{
    enum Stop {
        None,               // the load reached the end of the file
        CannotOpen,         // the file could not be opened (detail: the system's reason)
        NumberTooLarge,     // a number that does not fit a signed 16-bit integer
        CVNumberMissing,    // a CV line without its number
        CVNumberOutOfRange, // a CV number outside 0..2000
        CategoryWithoutName,
        TextOutsideTable, // description text for a number outside 0..2000
        TooManyCurveCVs,  // more speed-curve CVs than a 16-bit count holds
        FileTooLarge,
    };

    Stop stop = None;
    int line = 0;   // the line where the load ended (1-based), 0 when it did not
    QString detail; // for CannotOpen: the system's error text
    // What the header lines set, for the window's title and menus.
    bool headerSeen = false;
    std::optional<bool> vemoNumbering;

    // Lines that load but are most likely not what the author meant; the load goes
    // on as if they were right.
    struct Warning
    {
        int line = 0; // 1-based; 0 for the file as a whole
        QString text;
    };
    QList<Warning> warnings;
    // The CVs the load defined (a text line follows their CV line), 1..1024.
    int definedCVs = 0;

    bool complete() const { return stop == None; }
    // The reason in words, for the command line.
    QString reason() const;
};

// Reads a description into the state: resets the table (CVs 1..1024, the
// categories and the curve bookkeeping) and stores every line. After a complete
// load the speed curve is preset. `DescFile` is not touched.
DescriptionLoad parseDescription(QIODevice &device, EditorState &state);
DescriptionLoad parseDescription(const QByteArray &bytes, EditorState &state);

// The load of a description file by path: `DescFile` := path, then as above. A
// file that cannot be opened leaves the table reset.
DescriptionLoad loadDescription(const QString &path, EditorState &state);

// The description a command line names: the path as given when it can be
// opened; a bare name that is not in the current folder is also looked for in
// `appDir`, the data folder, where the window's open dialog starts.
QString resolveDescriptionPath(const QString &given, const QString &appDir);

// The default description of a language base: "STANDARD_EN.DEC" for 100 and so
// on, German for 0 and anything unknown.
QString defaultDescriptionName(int langBase);

// `Hersteller.lst`: "id,name" per line, ids 0..256; other lines are skipped.
// Fills `MakerName`; false when the file could not be read (names left empty).
bool readMakerList(QIODevice &device, EditorState &state);
bool readMakerList(const QString &path, EditorState &state);

} // namespace zt::dekodo
