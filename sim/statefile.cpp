/*
 * Turns a JSON layout description into a World, stopping at the first problem and naming where it
 * is. parse checks the JSON syntax and the top-level keys, then hands each section present to a
 * Reader method in a fixed order: command station, interface, locomotives, multi-units, double
 * headers, programming track. Each method writes straight into the World being built and reports
 * problems through fail, which keeps only the first message. parse returns the World only if
 * nothing failed. load limits the file size before parsing, and defaultWorld parses the layout
 * built into the resources.
 */
#include "sim/statefile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

namespace zt::sim::StateFile {

namespace {

// Walks the document and keeps the first problem it meets, named by its place in the
// file ("locomotives[2].speed: ...").
class Reader
{
public:
    // Empty while nothing has failed; failed() tests exactly that.
    QString error;

    bool failed() const { return !error.isEmpty(); }

    // Only the first message is kept, so code that goes on after a failure cannot overwrite it. An
    // empty where gives the bare message, as for the top-level keys.
    void fail(const QString &where, const QString &what)
    {
        if (error.isEmpty())
            error = where.isEmpty() ? what : where + QLatin1String(": ") + what;
    }

    // Fails on the first key not listed in keys, compared case-sensitively; an empty object
    // passes.
    bool onlyKeys(const QJsonObject &object, const QString &where,
                  std::initializer_list<const char *> keys)
    {
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool known = false;
            for (const char *k : keys)
                known = known || it.key() == QLatin1String(k);
            if (!known) {
                fail(where, QStringLiteral("unknown key \"%1\"").arg(it.key()));
                return false;
            }
        }
        return true;
    }

    // Accepts only JSON numbers with no fractional part within low to high inclusive. For example,
    // 3.0 passes, while 3.5 or the string "3" fail.
    std::optional<int> integer(const QJsonValue &value, const QString &where, int low, int high)
    {
        // For a non-number, the NaN default makes floor(d) != d true, so such a value fails on
        // either test.
        const double d = value.toDouble(std::nan(""));
        if (!value.isDouble() || std::floor(d) != d || d < low || d > high) {
            fail(where, QStringLiteral("expected a whole number from %1 to %2").arg(low).arg(high));
            return std::nullopt;
        }
        return static_cast<int>(d);
    }

    std::optional<bool> boolean(const QJsonValue &value, const QString &where)
    {
        if (!value.isBool()) {
            fail(where, QStringLiteral("expected true or false"));
            return std::nullopt;
        }
        return value.toBool();
    }

    std::optional<QJsonObject> object(const QJsonValue &value, const QString &where)
    {
        if (!value.isObject()) {
            fail(where, QStringLiteral("expected an object"));
            return std::nullopt;
        }
        return value.toObject();
    }

    std::optional<QJsonArray> array(const QJsonValue &value, const QString &where)
    {
        if (!value.isArray()) {
            fail(where, QStringLiteral("expected a list"));
            return std::nullopt;
        }
        return value.toArray();
    }

    // "3.6" -> 0x36: the two digits of the version byte.
    std::optional<quint8> version(const QJsonValue &value, const QString &where)
    {
        const QString text = value.toString();
        bool highOk = false;
        bool lowOk = false;
        // Both digits are read as hexadecimal, so "3.A" gives 0x3A; the results are used only if
        // the checks below pass.
        const int high = text.left(1).toInt(&highOk, 16);
        const int low = text.mid(2).toInt(&lowOk, 16);
        // The size test comes before text[1], so the index is always within the string.
        if (!value.isString() || text.size() != 3 || text[1] != QLatin1Char('.') || !highOk ||
            !lowOk) {
            fail(where, QStringLiteral("expected a version such as \"3.6\""));
            return std::nullopt;
        }
        return static_cast<quint8>(high << 4 | low);
    }

    // Each entry switches one function number, from 0 to kMaxFunction, on, either latched or
    // momentary. Functions not listed are left alone. The first bad entry stops the loop; entries
    // before it stay applied.
    void functions(const QJsonValue &value, const QString &where, Locomotive &loco, bool momentary)
    {
        const auto list = array(value, where);
        if (!list)
            return;
        for (qsizetype i = 0; i < list->size(); ++i) {
            const auto f =
                integer(list->at(i), QStringLiteral("%1[%2]").arg(where).arg(i), 0, kMaxFunction);
            if (!f)
                return;
            if (momentary)
                loco.setMomentary(*f, true);
            else
                loco.setFunction(*f, true);
        }
    }

    // Starts from the decoder Decoder::forAddress gives for address and overrides only the CVs
    // named as keys. Keys must be decimal CV numbers from 1 to kCvCount, and values must be from 0
    // to 255. Any problem returns nullptr.
    std::shared_ptr<Decoder> decoder(const QJsonValue &value, const QString &where, int address)
    {
        const auto cvs = object(value, where);
        if (!cvs)
            return nullptr;
        auto d = std::make_shared<Decoder>(Decoder::forAddress(address));
        for (auto it = cvs->begin(); it != cvs->end(); ++it) {
            bool ok = false;
            const int cv = it.key().toInt(&ok);
            if (!ok || cv < 1 || cv > kCvCount) {
                fail(where, QStringLiteral("\"%1\" is not a CV number from 1 to %2")
                                .arg(it.key())
                                .arg(kCvCount));
                return nullptr;
            }
            const auto v =
                integer(it.value(), QStringLiteral("%1.%2").arg(where, it.key()), 0, 255);
            if (!v)
                return nullptr;
            d->setCv(cv, static_cast<quint8>(*v));
        }
        return d;
    }

    // steps / speed / forward of a locomotive or a multi-unit.
    void motion(const QJsonObject &o, const QString &where, int &steps, quint8 &speedByte)
    {
        if (o.contains(QLatin1String("steps"))) {
            const auto s =
                integer(o[QLatin1String("steps")], where + QLatin1String(".steps"), 14, 128);
            // The 14 to 128 range alone lets through counts such as 20, so isSpeedStepMode narrows
            // it. If integer already failed, its message stands.
            if (s && !isSpeedStepMode(*s))
                fail(where + QLatin1String(".steps"), QStringLiteral("expected 14, 27, 28 or 128"));
            if (!s || !isSpeedStepMode(*s))
                return;
            steps = *s;
        }
        bool forward = speedByte & kForward;
        int step = 0;
        if (o.contains(QLatin1String("forward"))) {
            const auto f = boolean(o[QLatin1String("forward")], where + QLatin1String(".forward"));
            if (!f)
                return;
            forward = *f;
        }
        if (o.contains(QLatin1String("speed"))) {
            const auto s = integer(o[QLatin1String("speed")], where + QLatin1String(".speed"), 0,
                                   maxStep(steps));
            if (!s)
                return;
            step = *s;
        }
        // The direction bit and the step, encoded by speedCode for the chosen step mode, share one
        // byte.
        speedByte = static_cast<quint8>((forward ? kForward : 0) | speedCode(steps, step));
    }

    // Every key is optional. A bad value fails and leaves its field as it was; later keys are
    // still read, but their failures cannot replace the first message.
    void station(const QJsonValue &value, World &world)
    {
        const QString where = QStringLiteral("commandStation");
        const auto o = object(value, where);
        if (!o || !onlyKeys(*o, where, {"type", "version", "powerOff", "emergencyStop"}))
            return;
        if (o->contains(QLatin1String("type")))
            if (const auto t =
                    integer((*o)[QLatin1String("type")], where + QLatin1String(".type"), 0, 255))
                world.stationType = static_cast<quint8>(*t);
        if (o->contains(QLatin1String("version")))
            if (const auto v =
                    version((*o)[QLatin1String("version")], where + QLatin1String(".version")))
                world.stationVersion = *v;
        if (o->contains(QLatin1String("powerOff")))
            if (const auto b =
                    boolean((*o)[QLatin1String("powerOff")], where + QLatin1String(".powerOff")))
                world.powerOff = *b;
        if (o->contains(QLatin1String("emergencyStop")))
            if (const auto b = boolean((*o)[QLatin1String("emergencyStop")],
                                       where + QLatin1String(".emergencyStop")))
                world.emergencyStop = *b;
    }

    // Same pattern as station; busId must lie from 1 to 31.
    void interfaceInfo(const QJsonValue &value, World &world)
    {
        const QString where = QStringLiteral("interface");
        const auto o = object(value, where);
        if (!o || !onlyKeys(*o, where, {"version", "code", "busId"}))
            return;
        if (o->contains(QLatin1String("version")))
            if (const auto v =
                    version((*o)[QLatin1String("version")], where + QLatin1String(".version")))
                world.interfaceVersion = *v;
        if (o->contains(QLatin1String("code")))
            if (const auto c =
                    integer((*o)[QLatin1String("code")], where + QLatin1String(".code"), 0, 255))
                world.interfaceCode = static_cast<quint8>(*c);
        if (o->contains(QLatin1String("busId")))
            if (const auto id =
                    integer((*o)[QLatin1String("busId")], where + QLatin1String(".busId"), 1, 31))
                world.busId = static_cast<quint8>(*id);
    }

    // Each entry needs an address from 0 to 9999 that no earlier entry used; the optional fields
    // are then applied in turn. motion and functions do not return a failure here, so the loop
    // condition's failed() check is what ends the loop after them.
    void locomotives(const QJsonValue &value, World &world)
    {
        const auto list = array(value, QStringLiteral("locomotives"));
        for (qsizetype i = 0; list && i < list->size() && !failed(); ++i) {
            const QString where = QStringLiteral("locomotives[%1]").arg(i);
            const auto o = object(list->at(i), where);
            if (!o || !onlyKeys(*o, where,
                                {"address", "steps", "speed", "forward", "functions", "momentary",
                                 "takenOver", "decoder"}))
                return;
            if (!o->contains(QLatin1String("address"))) {
                fail(where, QStringLiteral("an address is needed"));
                return;
            }
            const auto address =
                integer((*o)[QLatin1String("address")], where + QLatin1String(".address"), 0, 9999);
            if (!address)
                return;
            // Duplicates are caught here, before world.locomotive is asked for the entry.
            if (world.locomotives.count(*address)) {
                fail(where, QStringLiteral("locomotive %1 is listed twice").arg(*address));
                return;
            }
            Locomotive &loco = world.locomotive(*address);
            motion(*o, where, loco.speedSteps, loco.speedByte);
            if (o->contains(QLatin1String("functions")))
                functions((*o)[QLatin1String("functions")], where + QLatin1String(".functions"),
                          loco, false);
            if (o->contains(QLatin1String("momentary")))
                functions((*o)[QLatin1String("momentary")], where + QLatin1String(".momentary"),
                          loco, true);
            if (o->contains(QLatin1String("takenOver")))
                if (const auto b = boolean((*o)[QLatin1String("takenOver")],
                                           where + QLatin1String(".takenOver")))
                    loco.inUseElsewhere = *b;
            // A bad decoder leaves loco.decoder null, but the whole parse fails then anyway.
            if (o->contains(QLatin1String("decoder")))
                loco.decoder = decoder((*o)[QLatin1String("decoder")],
                                       where + QLatin1String(".decoder"), *address);
        }
    }

    // The address from 1 to 99 and the members list are required. A missing key reads as an
    // undefined value, which fails the type check. The member addresses go to world.addMultiUnit,
    // whose non-empty return text becomes the error. Only after that succeeds does motion apply,
    // to the unit's own steps and speed.
    void multiUnits(const QJsonValue &value, World &world)
    {
        const auto list = array(value, QStringLiteral("multiUnits"));
        for (qsizetype i = 0; list && i < list->size() && !failed(); ++i) {
            const QString where = QStringLiteral("multiUnits[%1]").arg(i);
            const auto o = object(list->at(i), where);
            if (!o || !onlyKeys(*o, where, {"address", "steps", "speed", "forward", "members"}))
                return;
            const auto address =
                integer((*o)[QLatin1String("address")], where + QLatin1String(".address"), 1, 99);
            const auto members =
                address ? array((*o)[QLatin1String("members")], where + QLatin1String(".members"))
                        : std::nullopt;
            if (!members)
                return;
            std::vector<int> addresses;
            for (qsizetype m = 0; m < members->size(); ++m) {
                const auto a = integer(members->at(m),
                                       QStringLiteral("%1.members[%2]").arg(where).arg(m), 0, 9999);
                if (!a)
                    return;
                addresses.push_back(*a);
            }
            const QString problem = world.addMultiUnit(*address, addresses);
            if (!problem.isEmpty()) {
                fail(where, problem);
                return;
            }
            MultiUnit &unit = world.multiUnits.at(*address);
            motion(*o, where, unit.speedSteps, unit.speedByte);
        }
    }

    // Each entry is a list of exactly two locomotive addresses, for example [3, 7].
    // world.coupleDoubleHeader decides whether they can be coupled and returns the reason when
    // not.
    void doubleHeaders(const QJsonValue &value, World &world)
    {
        const auto list = array(value, QStringLiteral("doubleHeaders"));
        for (qsizetype i = 0; list && i < list->size() && !failed(); ++i) {
            const QString where = QStringLiteral("doubleHeaders[%1]").arg(i);
            const auto pair = array(list->at(i), where);
            if (!pair)
                return;
            if (pair->size() != 2) {
                fail(where, QStringLiteral("expected two locomotive addresses"));
                return;
            }
            const auto first = integer(pair->at(0), where + QLatin1String("[0]"), 0, 9999);
            const auto second =
                first ? integer(pair->at(1), where + QLatin1String("[1]"), 0, 9999) : std::nullopt;
            if (!second)
                return;
            const QString problem = world.coupleDoubleHeader(*first, *second);
            if (!problem.isEmpty())
                fail(where, problem);
        }
    }

    void programmingTrack(const QJsonValue &value, World &world)
    {
        const QString where = QStringLiteral("programmingTrack");
        // A null value leaves the programming track as World already has it.
        if (value.isNull())
            return;
        const auto o = object(value, where);
        if (!o || !onlyKeys(*o, where, {"decoder", "locomotive"}))
            return;
        // The equality catches both cases at once: neither key present, or both.
        if (o->contains(QLatin1String("decoder")) == o->contains(QLatin1String("locomotive"))) {
            fail(where, QStringLiteral("expected either \"decoder\" or \"locomotive\""));
            return;
        }
        if (o->contains(QLatin1String("locomotive"))) {
            const auto a = integer((*o)[QLatin1String("locomotive")],
                                   where + QLatin1String(".locomotive"), 0, 9999);
            if (!a)
                return;
            // Only locomotives read from the locomotives section can be named, which is why parse
            // reads that section first.
            if (!world.locomotives.count(*a)) {
                fail(where + QLatin1String(".locomotive"),
                     QStringLiteral("locomotive %1 is not in the layout").arg(*a));
                return;
            }
            world.putOnProgrammingTrack(*a);
            return;
        }
        // A bare decoder starts from Decoder::forAddress(3) before its CVs are applied; if it
        // fails, nothing is placed on the track.
        if (auto d = decoder((*o)[QLatin1String("decoder")], where + QLatin1String(".decoder"), 3))
            world.putOnProgrammingTrack(std::move(d));
    }
};

int lineOf(const QByteArray &text, int offset)
{
    return static_cast<int>(text.left(offset).count('\n')) + 1;
}

} // namespace

Result parse(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("line %1: %2")
                                  .arg(lineOf(json, parseError.offset))
                                  .arg(parseError.errorString())};
    if (!doc.isObject())
        return {std::nullopt, QStringLiteral("expected a JSON object at the top")};

    const QJsonObject top = doc.object();
    Reader r;
    World world;
    // An unknown top-level key fails before any section is read; the empty where gives a message
    // without a prefix.
    if (!r.onlyKeys(top, QString(),
                    {"commandStation", "interface", "locomotives", "multiUnits", "doubleHeaders",
                     "programmingTrack"}))
        return {std::nullopt, r.error};
    // Each section runs only if nothing has failed yet, in this order. programmingTrack can refer
    // to a locomotive only because locomotives runs before it.
    if (top.contains(QLatin1String("commandStation")))
        r.station(top[QLatin1String("commandStation")], world);
    if (!r.failed() && top.contains(QLatin1String("interface")))
        r.interfaceInfo(top[QLatin1String("interface")], world);
    if (!r.failed() && top.contains(QLatin1String("locomotives")))
        r.locomotives(top[QLatin1String("locomotives")], world);
    if (!r.failed() && top.contains(QLatin1String("multiUnits")))
        r.multiUnits(top[QLatin1String("multiUnits")], world);
    if (!r.failed() && top.contains(QLatin1String("doubleHeaders")))
        r.doubleHeaders(top[QLatin1String("doubleHeaders")], world);
    if (!r.failed() && top.contains(QLatin1String("programmingTrack")))
        r.programmingTrack(top[QLatin1String("programmingTrack")], world);
    if (r.failed())
        return {std::nullopt, r.error};
    // Success is a World with an empty error text.
    return {std::move(world), QString()};
}

Result load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, file.errorString()};
    // The reported size is checked first. Reading one byte past the limit then catches a file
    // whose reported size was smaller than its content.
    if (file.size() > kMaxFileSize)
        return {std::nullopt, QStringLiteral("larger than %1 bytes").arg(kMaxFileSize)};
    const QByteArray text = file.read(kMaxFileSize + 1);
    if (text.size() > kMaxFileSize)
        return {std::nullopt, QStringLiteral("larger than %1 bytes").arg(kMaxFileSize)};
    return parse(text);
}

QByteArray defaultLayout()
{
    QFile file(QStringLiteral(":/zt-sim/default-layout.json"));
    // If the resource cannot be opened, the result is empty, and parse rejects that as a JSON
    // error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace zt::sim::StateFile

namespace zt::sim {

World defaultWorld()
{
    auto loaded = StateFile::parse(StateFile::defaultLayout());
    // The built-in layout is part of the program; if it does not load, the build is broken.
    Q_ASSERT_X(loaded.world, "defaultWorld", qPrintable(loaded.error));
    // In builds where Q_ASSERT_X does nothing, a layout that fails to parse yields a
    // default-constructed World.
    return loaded.world ? std::move(*loaded.world) : World{};
}

} // namespace zt::sim
