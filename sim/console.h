// The commands that zt-sim reads on stdin, one a line: they change the world while
// the suite runs against it, as a user at the layout would.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace zt::sim {

class Simulator;
struct Decoder;

class Console : public QObject
{
    Q_OBJECT
public:
    explicit Console(Simulator &simulator, QObject *parent = nullptr);

    // Runs one command; returns what to print, each line ended by '\n' (empty for none).
    QString execute(const QString &line);

    static QString help();

Q_SIGNALS:
    void quitRequested();

private:
    QString burst(const QStringList &args);
    QString programmingTrackOn(const QStringList &args);
    QString programmingTrackOff();
    QString status() const;

    Simulator &m_sim;
    // The programming track's own decoder while a locomotive's decoder, or nothing,
    // sits there: "prog-on" without an address puts it back.
    std::shared_ptr<Decoder> m_sparedDecoder;
};

} // namespace zt::sim
