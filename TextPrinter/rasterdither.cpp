// Floyd-Steinberg dithering of RGB32 rows, one row at a time.
#include "rasterdither.h"

#include <algorithm>
#include <cstring>

DiffusionDither::DiffusionDither(int width)
    : m_width(std::max(0, width)), m_line(size_t(m_width) + 1), m_below(size_t(m_width) + 1)
{
}

void DiffusionDither::addRow(const QRgb *row, uchar *out)
{
    const int bytes = (m_width + 7) / 8;
    std::memset(out, 0, size_t(bytes));
    // Most of a ticket is white paper: a white row that received no error stays white and
    // passes none on.
    if (!m_errorBelow && std::all_of(row, row + m_width, [](QRgb c) { return (c & 0xffffffu) == 0xffffffu; }))
        return;

    int *line = m_line.data();
    int *below = m_below.data();
    for (int x = 0; x < m_width; ++x) {
        line[x] = qGray(row[x]) + below[x];
        below[x] = 0;
    }
    bool errorBelow = false;
    for (int x = 0; x < m_width; ++x) {
        int error;
        if (line[x] < 128) {
            error = line[x];
            out[x >> 3] |= uchar(1u << (x & 7));
        } else {
            error = line[x] - 255;
        }
        if (error == 0)
            continue;
        // The toolkit's weights and rounding: 7/16 right, 3/16 below left, 5/16 below and the
        // rest below right.
        const int right = (error * 7 + 8) >> 4;
        const int down = (error * 5 + 8) >> 4;
        const int downLeft = (error * 3 + 8) >> 4;
        const int downRight = error - (right + down + downLeft);
        if (x + 1 < m_width) {
            line[x + 1] += right;
            below[x + 1] += downRight;
        }
        below[x] += down;
        if (x > 0)
            below[x - 1] += downLeft;
        errorBelow = true;
    }
    m_errorBelow = errorBelow;
}
