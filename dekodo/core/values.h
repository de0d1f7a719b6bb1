// Decoder values files (*.val): the CV values of one decoder, with the
// description they belong to.
//
//   =====<full path of the description file>
//   CV1:3
//   CV29:6
//
// Saved are the defined CVs 1..1024 whose value is a number, in ascending order;
// CV 7 (the version, read-only) and CV 8 (the manufacturer) never.
#pragma once

#include "dekodo/core/description.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class QIODevice;

namespace zt::dekodo {

inline constexpr char kValuesFirstLine[] = "=====";

// The bytes of a values file for the state: line 1 names `descriptionLine`
// (by default `DescFile`).
QByteArray valuesFileBytes(const EditorState &state);
QByteArray valuesFileBytes(const EditorState &state, const QString &descriptionLine);

// What line 1 of a values file at valuesPath says for the description descFile:
// its full path when Windows-1252 can hold it; else its file name, when that can
// be held and loading finds this same description by it (beside the values file
// or in `appDir`); else nothing, and no values file could lead back to it.
std::optional<QString> storableDescriptionPath(const QString &descFile, const QString &valuesPath,
                                               const QString &appDir);

struct ValuesSave
{
    bool ok = false;
    QString error;                // the system's reason when not ok
    bool pathNotStorable = false; // nothing written: see storableDescriptionPath
};

// True when a file exists at path that can be opened (the overwrite question).
bool fileExists(const QString &path);

// Writes the values file so that an existing file stays whole until the new one
// is complete: a failure leaves the old file as it was.
ValuesSave saveValuesFile(const QString &path, const EditorState &state);

struct ValuesFile
{
    bool valid = false;      // line 1 begins with "====="
    QString descriptionPath; // line 1 from character 6
    struct Value
    {
        int cv;
        qint16 value;
    };
    QList<Value> values; // the lines that count, in file order
};

// Reads a values file. A CV line counts when it begins with "CV" and has two
// ":"-separated parts whose integer values fit 16 bits and whose CV is 0..2000;
// other lines are skipped.
ValuesFile parseValuesFile(QIODevice &device);
ValuesFile parseValuesFile(const QByteArray &bytes);

// The description a values file names, here: the path itself when it can be
// opened; otherwise, for a path from another system (a drive letter and
// backslashes, or a folder that is not here), a file of the same name, compared
// without case, in the values file's folder and then in `appDir`. Empty when
// there is none.
QString findDescription(const QString &written, const QString &valuesFolder, const QString &appDir);

struct ValuesLoad
{
    enum Outcome {
        Loaded,
        BadFile,            // the file cannot be read or line 1 is not "=====..." (text 54)
        DescriptionMissing, // the description it names is not found (text 65)
    };
    Outcome outcome = BadFile;
    QString descriptionPath;     // the description loaded, when it was
    DescriptionLoad description; // how that load went
    // The decoder address from CVs 1, 17, 18 and 29, when all four are numbers.
    std::optional<QString> address;
};

// Loads a values file into the state: every value back to "---", the checks,
// the description loaded, then the values and the curve points. The CVs the file
// does not hold show "---" (the straight speed curve a description load presets
// is no value of this decoder), so that writing them all writes exactly the file.
ValuesLoad loadValuesFile(const QString &path, EditorState &state);

} // namespace zt::dekodo
