/*
 * Implements the command-line check of a description. It loads the file into a fresh state, builds
 * the tree as it would look on the service track in the categories view, and collects the CV
 * numbers its nodes carry. It prints one CSV row per CV, then the load's warnings and any stop
 * reason on the error stream. descriptionCsv quotes its text fields through csvField, and
 * showDescription picks the exit status from how the load ended.
 */
#include "dekodo/core/show.h"

#include "dekodo/core/appdir.h"
#include "dekodo/core/cvview.h"
#include "dekodo/core/description.h"

#include <QTextStream>

#include <algorithm>

namespace zt::dekodo {

QString csvField(const QString &text)
{
    // Only a comma, a quote, a CR or an LF forces quoting; any other text, leading or trailing
    // blanks included, is returned as it is.
    static const QString special = QStringLiteral(",\"\r\n");
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return special.contains(c); }))
        return text;
    QString quoted = text;
    // Quotes are doubled before the field is wrapped, so a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString descriptionCsv(const EditorState &state)
{
    // The tree as the editor shows it at start on the service track.
    EditorState serviceTrack = state;
    // The tree is built from a copy so that the caller's view settings stay untouched, and it is
    // always built for the categories view on the service track, whatever the state says.
    serviceTrack.MDKat = true;
    serviceTrack.PomMode = 0;
    QList<int> listed;
    for (const TreeNode &node : buildTree(serviceTrack, {})) {
        // A node for which cvOfTag gives 0 or less adds no row.
        if (const int n = cvOfTag(node.tag); n > 0)
            listed.append(n);
    }
    std::sort(listed.begin(), listed.end());

    QString csv = QStringLiteral("cv,name,category,min,max,default,bits,value\n");
    for (const int n : listed) {
        const CVEntry &cv = state.table[n];
        // A negative CVDefault leaves the default field empty, and the bits column is 1 exactly
        // when CVNoBits is 0.
        const QStringList fields = {
            QString::number(n),
            csvField(cv.CVName),
            csvField(state.CategoryName[static_cast<std::size_t>(cv.CVCategory)]),
            QString::number(cv.CVMin),
            QString::number(cv.CVMax),
            cv.CVDefault >= 0 ? QString::number(cv.CVDefault) : QString(),
            cv.CVNoBits == 0 ? QStringLiteral("1") : QStringLiteral("0"),
            csvField(cv.CVValText),
        };
        csv += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return csv;
}

int showDescription(const QString &given, QTextStream &out, QTextStream &err)
{
    EditorState state;
    const QString path = resolveDescriptionPath(given, appDir());
    const DescriptionLoad load = loadDescription(path, state);
    // Only a file that cannot be opened gives status 2 and no CSV; any other stop still prints the
    // rows stored so far.
    if (load.stop == DescriptionLoad::CannotOpen) {
        err << "dekodo: cannot open " << path << ": " << load.detail << '\n';
        err.flush();
        return 2;
    }
    // The CSV goes out before the warnings, so standard output holds the rows even when the load
    // stopped early.
    out << descriptionCsv(state);
    out.flush();
    for (const DescriptionLoad::Warning &warning : load.warnings) {
        err << path << ':';
        // A warning without a line number (0 or less) is printed as FILE: warning: text.
        if (warning.line > 0)
            err << warning.line << ':';
        err << " warning: " << warning.text << '\n';
    }
    err.flush();
    if (!load.complete()) {
        err << path << ':' << load.line << ": " << load.reason() << '\n';
        err.flush();
        return 1;
    }
    // A description without a CV describes no decoder.
    return load.definedCVs == 0 ? 1 : 0;
}

} // namespace zt::dekodo
