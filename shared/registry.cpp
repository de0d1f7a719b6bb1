/*
 * Keeps all settings in one INI-style file. load reads it, parse builds groups of name/value
 * entries, and serialise writes them back. Each read parses the whole file again. Each write takes
 * a lock file, reads the file again, changes one entry and replaces the file through QSaveFile.
 * Keys are normalised and compared ignoring case, so differently spelled paths meet in one group.
 */
#include "shared/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <vector>

namespace zt {

namespace {

// A settings file is tiny; anything far larger is not ours and reads as defaults.
constexpr qint64 kMaxFileSize = 1 << 20;

struct Entry
{
    QString name;
    QString value;
};

struct Group
{
    QString key;
    std::vector<Entry> entries;
};

// Drops every trailing slash or backslash, then turns the remaining slashes into backslashes, so
// "A/B/" and "A\B" are the same key.
QString normalisedKey(QString key)
{
    while (key.endsWith(QLatin1Char('\\')) || key.endsWith(QLatin1Char('/')))
        key.chop(1);
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return key;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Blanks around a value are written escaped, so that the reader, which takes
// blanks around names and values as layout, gives the value back as it was.
QString escaped(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (isBlank(c) && (i == 0 || i == value.size() - 1))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else
            out += c;
    }
    return out;
}

QString unescaped(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash keeps the next character literally, except that n and r become line feed and
        // carriage return; a lone backslash at the end stays a backslash.
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar n = text[++i];
            out += n == QLatin1Char('n') ? QChar(u'\n') : n == QLatin1Char('r') ? QChar(u'\r') : n;
        } else {
            out += text[i];
        }
    }
    return out;
}

// "Lang = 100", written by hand, is "Lang" and "100". A blank that ends the raw
// value but is escaped ("\ ") belongs to the value.
QString trimmedValue(const QString &raw)
{
    qsizetype begin = 0;
    qsizetype end = raw.size();
    while (begin < end && isBlank(raw[begin]))
        ++begin;
    while (end > begin && isBlank(raw[end - 1])) {
        qsizetype backslashes = 0;
        while (end - 2 - backslashes >= begin && raw[end - 2 - backslashes] == QLatin1Char('\\'))
            ++backslashes;
        if (backslashes % 2)
            break;
        --end;
    }
    return raw.mid(begin, end - begin);
}

std::vector<Group> parse(const QString &text)
{
    std::vector<Group> groups;
    Group *current = nullptr;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString bare = line.trimmed();
        if (bare.isEmpty() || bare.startsWith(QLatin1Char(';')) ||
            bare.startsWith(QLatin1Char('#')))
            continue;
        // A header whose key matches an earlier one, ignoring case, continues that group.
        if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']'))) {
            const QString key = normalisedKey(bare.mid(1, bare.size() - 2).trimmed());
            current = nullptr;
            for (auto &g : groups)
                if (sameName(g.key, key))
                    current = &g;
            if (!current) {
                groups.push_back({key, {}});
                // current points into groups, so it is set again after push_back, which may move
                // the elements.
                current = &groups.back();
            }
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // eq is -1 for a line without '=' and 0 for a line starting with it; both are skipped, as
        // are lines before any header.
        if (!current || eq <= 0)
            continue;
        const QString name = line.left(eq).trimmed();
        if (name.isEmpty())
            continue;
        // Trimming comes before unescaping so that escaped end blanks are still visible. A
        // repeated name overwrites the value and keeps its first spelling.
        const QString value = unescaped(trimmedValue(line.mid(eq + 1)));
        bool replaced = false;
        for (auto &e : current->entries)
            if (sameName(e.name, name)) {
                e.value = value;
                replaced = true;
            }
        if (!replaced)
            current->entries.push_back({name, value});
    }
    return groups;
}

QString serialise(const std::vector<Group> &groups)
{
    QString out;
    for (const auto &g : groups) {
        out += QLatin1Char('[') + g.key + QLatin1String("]\n");
        for (const auto &e : g.entries)
            out += e.name + QLatin1Char('=') + escaped(e.value) + QLatin1Char('\n');
        out += QLatin1Char('\n');
    }
    return out;
}

std::vector<Group> load(const QString &path)
{
    QFile file(path);
    // A missing, unopenable or oversized file gives no groups, so every read falls back to its
    // default.
    if (file.size() > kMaxFileSize || !file.open(QIODevice::ReadOnly))
        return {};
    return parse(QString::fromUtf8(file.readAll()));
}

} // namespace

QString settingsFilePath()
{
    const QString fromEnv = qEnvironmentVariable("ZT_SETTINGS");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1String("/zt-usb/settings.ini");
}

QString ReadRegValue(const QString &keyPath, const QString &valueName, const QString &defaultText)
{
    const QString key = normalisedKey(keyPath);
    for (const auto &g : load(settingsFilePath()))
        if (sameName(g.key, key))
            for (const auto &e : g.entries)
                if (sameName(e.name, valueName))
                    return e.value;
    return defaultText;
}

int WriteRegValue(const QString &keyPath, const QString &valueName, const QString &value, int type)
{
    // Statuses: 1 for an unknown type, 2 when the lock is not taken within 2 seconds, 3 when the
    // file cannot be opened for writing, 4 when the commit fails.
    if (type != RegSz && type != RegDword)
        return 1;
    QString stored = value;
    if (type == RegDword)
        stored = QString::number(value.toInt());

    const QString path = settingsFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Several programs of the suite may write at once; the lock keeps one
    // read-modify-write from undoing another's.
    QLockFile lock(path + QLatin1String(".lock"));
    lock.setStaleLockTime(5000);
    if (!lock.tryLock(2000))
        return 2;

    // Read again under the lock so that others' changes are kept. An unreadable file reads as
    // empty, and the write then leaves only this value.
    auto groups = load(path);
    const QString key = normalisedKey(keyPath);
    Group *group = nullptr;
    for (auto &g : groups)
        if (sameName(g.key, key))
            group = &g;
    if (!group) {
        groups.push_back({key, {}});
        group = &groups.back();
    }
    bool found = false;
    for (auto &e : group->entries)
        if (sameName(e.name, valueName)) {
            e.value = stored;
            found = true;
        }
    if (!found)
        group->entries.push_back({valueName, stored});

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 3;
    file.write(serialise(groups).toUtf8());
    // commit replaces the file only if every write succeeded; otherwise the old file stays.
    return file.commit() ? 0 : 4;
}

} // namespace zt
