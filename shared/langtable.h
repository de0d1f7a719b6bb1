// The six-language string table of one program.
//
// Each program carries its table as a resource file: one text per line,
// "<id>=<text>", ids 100..699 (German 100 + k, English 200 + k, French 300 + k,
// Dutch 400 + k, Italian 500 + k, Spanish 600 + k). "\n" and "\r" in a text stand
// for line breaks; lines starting with '#' are comments.
#pragma once

#include <QHash>
#include <QString>

namespace zt {

class LangTable
{
public:
    // Reads a table from a file or resource path; a missing file gives an empty table.
    static LangTable fromFile(const QString &path);
    static LangTable fromText(const QString &text);

    // The raw entry with this id, or "" when there is none.
    QString entry(int id) const { return m_texts.value(id); }

    // Text k in the current language: the entry 100 + k + langBase.
    QString text(int k) const { return entry(100 + k + m_langBase); }

    int langBase() const { return m_langBase; }
    void setLangBase(int base) { m_langBase = base; }

    // The client rule: "100".."600" select that base, anything else gives 0;
    // when text 1 is empty at the chosen base, German (0) is used.
    void applyClientLanguage(const QString &langSetting);

private:
    QHash<int, QString> m_texts;
    int m_langBase = 0;
};

// The server's rule: "100".."500" select that base, anything else gives 0.
int serverLangBase(const QString &langSetting);

// Loads Qt's own translations (buttons of message boxes, file dialogs) for the
// language of this base, replacing the ones loaded before; German for an unknown
// base. Does nothing before the application object exists.
void installQtTranslations(int langBase);

// The table of the running program and its lookup, set up once in main().
LangTable &lang();
inline QString text(int k)
{
    return lang().text(k);
}

} // namespace zt
