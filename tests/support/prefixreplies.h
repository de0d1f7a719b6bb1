// A command station played by a test behind a FakeServer: each request line is
// answered with the reply of the longest key it begins with (keys and replies
// without check byte). No key, or an empty reply, is no answer from the station,
// for which the server answers 010100.
#pragma once

#include "shared/codec.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace zt::test {

struct PrefixReplies
{
    QMap<QString, QString> replies;

    // The reply to `line`; empty when the station does not answer it.
    QString replyTo(const QString &line) const
    {
        QString best;
        for (auto it = replies.cbegin(); it != replies.cend(); ++it)
            if (line.startsWith(it.key()) && it.key().size() > best.size())
                best = it.key();
        return replies.value(best);
    }

    // What the server sends back for a reply: the line with its check byte, or 010100.
    static QList<QByteArray> serverAnswer(const QString &reply)
    {
        if (reply.isEmpty())
            return {QByteArray(iface::kNoAnswer.text().latin1()) + kLineEnd};
        return {(withCheck(reply) + QLatin1String(kLineEnd)).toLatin1()};
    }

    QList<QByteArray> answer(const QString &line) const { return serverAnswer(replyTo(line)); }
};

} // namespace zt::test
