// Error-diffusion dithering of a ticket's drawing to one bit per dot, row by row: the drawing
// can be made in bands that are dithered as they are drawn, so no canvas of the whole ticket
// is ever held at 32 bits per dot.
#pragma once

#include <QImage>

#include <vector>

class DiffusionDither
{
public:
    // Rows of width dots; the result is in the serial port's order (QImage::Format_MonoLSB, a
    // set bit black), the same dots as QImage::convertToFormat(Format_MonoLSB) gives the whole
    // drawing with the toolkit's default (Floyd-Steinberg) dithering.
    explicit DiffusionDither(int width);

    // Dithers the next count rows of RGB32 pixels, rows[i] into outs[i] (each at least
    // (width + 7) / 8 bytes). Each row carries its rounding error into the next one, so rows
    // must come in order, in one call or in several.
    void addRows(const QRgb *const *rows, uchar *const *outs, int count);

private:
    void addRow(const QRgb *row, uchar *out);

    int m_width;
    std::vector<int> m_line;   // the row being dithered: its grey plus the error it received
    std::vector<int> m_below;  // the error passed on to the next row
    bool m_errorBelow = false; // whether m_below holds any error at all
};
