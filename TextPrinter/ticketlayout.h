// How a ticket's document is laid out on every printer kind: at one resolution whatever the
// display's, with its images sized by the loader the document draws them with, and within
// bounds that keep a number from outside from turning into metres of paper or gigabytes.
#pragma once

#include "loggedtext.h"

#include <QString>
#include <QVariantMap>

#include <functional>

class QFont;
class QImage;
class QTextDocument;
class QTextImageFormat;

namespace TicketLayout {

// Tickets are designed against a standard desktop; point sizes mean the same on a kiosk screen
// scaled to 120 or 144 dpi and on a display-less machine.
constexpr int kDpi = 96;

constexpr double kMaxTicketMm = 2000;  // a ticket longer than 2 m of paper is cut there
constexpr double kMaxMarginMm = 50;    // each spooler margin
constexpr double kMaxFeedMm = 100;     // blank paper after a content-length ticket
constexpr int kDotsPerMm = 8;          // the serial heads: 203 dpi
constexpr int kMaxTicketDots = int(kMaxTicketMm) * kDotsPerMm;
constexpr int kMaxMarginDots = 100 * kDotsPerMm;  // each serial margin: 10 cm of white rows
// Images larger than a whole ticket on either side are scaled down to it.
constexpr int kMaxImagePixels = int(kMaxTicketMm / 25.4 * kDpi);

// Documents are laid out (point sizes, images, margins) at kDpi in this process, whatever the
// display's resolution. Call before the application object is created.
void useLayoutResolution();

// The font of ticket text that no style sets: what the agent has drawn tickets with on Windows,
// where the toolkit's default font is "MS Shell Dlg 2" at 8.25 pt (the system's 11-pixel GUI
// font; Windows draws it with Tahoma), and DejaVu Sans at that size where Tahoma is not
// installed. Fixed, so a display's own font never changes a ticket.
QFont ticketFont();
constexpr double kTicketFontPoints = 8.25;

// An image of the document by its name: data: URIs, regular local files (relative to the
// document's base URL or the working folder) and compiled-in resources, within the bounds of
// TicketResource; null when refused or unreadable.
QImage loadImage(QTextDocument *document, const QString &name, QString *why = nullptr);

// Ticket text as it goes into the log: escaped, and cut to kLoggedTicketChars characters with
// the length it had.
constexpr int kLoggedTicketChars = 300;
LoggedText logExcerpt(const QString &text);

// Calls edit for every image of the document; formats it changed are merged back, each over the
// image's own characters.
void editImages(QTextDocument *document, const std::function<bool(QTextImageFormat &)> &edit);

// Scales an image wider or taller than maxPixels down to it, keeping its aspect ratio. True
// when it was changed (the caller warns).
bool boundImageFormat(QTextImageFormat &format, int maxPixels = kMaxImagePixels);

// How far a document was laid out: its whole height, or (whole false) the height of what was
// laid out before the layout passed the limit, which is more than the limit and no more than
// the document's.
struct Extent
{
    double height;
    bool whole;
    int restPosition;  // where what was not laid out begins (the document's end when whole)
};
// Lays the document out down to limit pixels and no further where it goes on beyond: a ticket
// longer than its paper costs no more than the paper it is cut to.
Extent layOutUpTo(QTextDocument *document, double limit);
// Removes what a layout up to limit did not reach (Extent::restPosition on): a document that
// is printed only down to the limit need not be copied, laid out and paginated whole.
void dropBeyond(QTextDocument *document, const Extent &extent);

// The document's page count as the toolkit gives it; a document without a page height is one
// page however long it is, and is not laid out whole to count it.
int pageCount(QTextDocument *document);

// A number setting within [minimum, maximum]: absent gives fallback; text that is not a number
// gives fallback and a warning; a value outside the range is clamped with a warning.
double boundedSetting(const QVariantMap &settings, const QString &key, double minimum, double maximum,
                      double fallback = 0);
double bounded(const QString &key, const QVariant &value, double minimum, double maximum, double fallback = 0);

} // namespace TicketLayout
