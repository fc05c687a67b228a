// Floyd-Steinberg dithering of RGB32 rows, one row at a time.
#include "rasterdither.h"

#include <algorithm>
#include <cstring>

DiffusionDither::DiffusionDither(int width)
    : m_width(std::max(0, width)), m_line(size_t(m_width) + 1), m_below(size_t(m_width) + 2)
{
}

void DiffusionDither::addRows(const QRgb *const *rows, uchar *const *outs, int count)
{
    for (int i = 0; i < count; ++i)
        addRow(rows[i], outs[i]);
}

void DiffusionDither::addRow(const QRgb *row, uchar *out)
{
    const int width = m_width;
    std::memset(out, 0, size_t(width + 7) / 8);
    // Most of a ticket is white paper: a white row that received no error stays white and
    // passes none on.
    if (width == 0
        || (!m_errorBelow && std::all_of(row, row + width, [](QRgb c) { return (c & 0xffffffu) == 0xffffffu; })))
        return;

    int *line = m_line.data();
    int *below = m_below.data() + 1;  // below[-1] takes the share of the first dot's left
    for (int x = 0; x < width; ++x) {
        line[x] = qGray(row[x]) + below[x];
        below[x] = 0;
    }
    line[width] = 0;  // the share to the right of the last dot goes nowhere
    below[width] = 0;
    for (int x = 0; x < width; ++x) {
        int error;
        if (line[x] < 128) {
            error = line[x];
            out[x >> 3] |= uchar(1u << (x & 7));
        } else {
            error = line[x] - 255;
        }
        // The toolkit's weights and rounding: 7/16 right, 3/16 below left, 5/16 below and the
        // rest below right, none across the edges (those past them land in unused slots).
        const int right = (error * 7 + 8) >> 4;
        const int down = (error * 5 + 8) >> 4;
        const int downLeft = (error * 3 + 8) >> 4;
        line[x + 1] += right;
        below[x - 1] += downLeft;
        below[x] += down;
        below[x + 1] += error - (right + down + downLeft);
    }
    below[-1] = 0;
    below[width] = 0;
    m_errorBelow = std::any_of(below, below + width, [](int error) { return error != 0; });
}
