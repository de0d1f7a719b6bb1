// What the CV view shows for the node the user selected in the CV tree
// (`TreeView1_NodeClick`), without its widgets: the value box's text after its
// rules, which buttons, bits and labels come up, and whether the decoder on the
// main is asked for the CV.
#pragma once

#include "dekodo/core/cvtable.h"

#include <QString>

#include <optional>

namespace zt::dekodo {

struct CVSelection
{
    // The CV selected; 0 for the root, a group or a tag without a CV, when the
    // value box, its buttons, the range and the bits are all hidden.
    int cv = 0;
    // The value box's text once its rules have run (trimmed, limited, or a
    // marker kept as it is).
    QString value;
    // The value is a marker ("---", "Err"): the bit boxes are cleared.
    bool marker = false;
    // The "R" beside the value box: only the service track can read.
    bool readShown = false;
    // The "Default = d" button, for a CV whose description gives a default.
    std::optional<int> defaultValue;
    bool bitsShown = false;
    bool rangeShown = false;
    // CV 8: the range label names the manufacturer the value gives, not limits.
    bool makerInRange = false;
    int rangeMin = 0;
    int rangeMax = 0;
    // The CV's description, its line breaks as "\n".
    QString description;
    // On the main the decoder is asked for the CV (the verify request).
    bool verifyOnMain = false;
};

// The selection of the tree node tagged `tag` ("CVS0029"; empty for the root
// and the groups) in `state`.
CVSelection selectCV(const EditorState &state, const QString &tag);

} // namespace zt::dekodo
