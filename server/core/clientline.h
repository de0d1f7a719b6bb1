// What a command client sends, cut into request lines: one line at a time, up to
// its CR, kept until the line's answer is out. Keep-alive spaces only keep the
// client alive; they never count towards a line.
#pragma once

#include <QByteArray>

namespace zt::server {

// No valid line comes near this: a line of more characters before its CR (keep-alive
// spaces aside) is answered as malformed, and no more than this is ever kept.
inline constexpr int kMaxPendingLine = 256;

class ClientLine
{
public:
    enum class Cut {
        Waiting, // no CR yet: the text is kept
        Line,    // line() holds a whole line, ending with its CR
        TooLong, // more than kMaxPendingLine without a CR: answer as malformed
        Dropped, // a line waits for its answer: the data is lost
    };

    // Takes one chunk of received data. After Line or TooLong the client has a
    // line pending, and everything it sends is dropped until answered().
    Cut take(QByteArray data);
    // The answer to the pending line is out: the next line may come.
    void answered();
    void clear();

    const QByteArray &line() const { return m_line; }
    bool pending() const { return m_pending; }

private:
    QByteArray m_line;
    bool m_pending = false;
};

} // namespace zt::server
