#include "shared/crc16.h"

namespace zt {

namespace {
// High and low bytes of the CRC of each nibble value.
constexpr quint8 kTableHigh[16] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70,
                                   0x81, 0x91, 0xA1, 0xB1, 0xC1, 0xD1, 0xE1, 0xF1};
constexpr quint8 kTableLow[16] = {0x00, 0x21, 0x42, 0x63, 0x84, 0xA5, 0xC6, 0xE7,
                                  0x08, 0x29, 0x4A, 0x6B, 0x8C, 0xAD, 0xCE, 0xEF};
} // namespace

void Crc16::CRC16_Update4Bits(quint8 nibble)
{
    const quint8 t = static_cast<quint8>((m_high >> 4) ^ (nibble & 0x0F));
    m_high = static_cast<quint8>(((m_high & 0x0F) << 4) | (m_low >> 4));
    m_low = static_cast<quint8>((m_low & 0x0F) << 4);
    m_high ^= kTableHigh[t];
    m_low ^= kTableLow[t];
}

} // namespace zt
