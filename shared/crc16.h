// CRC-16 as the interface's update loader checks it: polynomial 0x1021, start
// 0xFFFF, most significant bit first, no reflection, no final XOR
// (CRC-16/CCITT-FALSE), computed a nibble at a time from two 16-entry tables.
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace zt {

class Crc16
{
public:
    Crc16() { CRC16_Init(); }

    void CRC16_Init()
    {
        m_high = 0xFF;
        m_low = 0xFF;
    }
    void CRC16_Update4Bits(quint8 nibble);
    void CRC16_Update(quint8 byte)
    {
        CRC16_Update4Bits(byte >> 4);
        CRC16_Update4Bits(byte & 0x0F);
    }
    void update(const QByteArray &bytes)
    {
        for (char c : bytes)
            CRC16_Update(static_cast<quint8>(c));
    }

    quint8 high() const { return m_high; }
    quint8 low() const { return m_low; }
    quint16 value() const { return static_cast<quint16>(m_high << 8 | m_low); }

    static quint16 of(const QByteArray &bytes)
    {
        Crc16 crc;
        crc.update(bytes);
        return crc.value();
    }

private:
    quint8 m_high = 0xFF;
    quint8 m_low = 0xFF;
};

} // namespace zt
