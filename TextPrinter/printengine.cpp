// Page set-up on the toolkit printer and content-length printing.
#include "printengine.h"

#include "ticketlayout.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QScreen>
#include <QTextDocument>

#include <cmath>

PrintEngine::PrintEngine(QObject *parent)
    : QObject(parent), m_copyParent(this)
{
}

QPrinter &PrintEngine::qprinter() const
{
    // Made on first use, on the printer thread: the toolkit printer asks the spooler for its
    // default queue when it is made, which blocks while the spooler hangs.
    if (!m_qprinter) {
        m_qprinter = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
        // The page is laid out in the same pixels as the ticket, whatever the display's resolution.
        m_qprinter->setResolution(TicketLayout::kDpi);
        m_qprinter->setFullPage(false);
        if (!m_outputFolder.isEmpty())
            m_qprinter->setOutputFormat(QPrinter::PdfFormat);
    }
    return *m_qprinter;
}

PrintEngine::~PrintEngine() = default;

QString PrintEngine::printerName() const
{
    // The queue asked for, even while the spooler does not know it yet.
    if (!m_outputFolder.isEmpty() || !m_requestedName.isEmpty())
        return m_requestedName;
    return qprinter().printerName();
}

void PrintEngine::setPrinterName(const QString &name)
{
    if (name.isEmpty())
        return;
    m_requestedName = name;
    // Naming a queue would switch a file-printing printer back to the spooler.
    if (m_outputFolder.isEmpty())
        qprinter().setPrinterName(name);
}

QPageSize::PageSizeId PrintEngine::pageSize() const
{
    return qprinter().pageLayout().pageSize().id();
}

void PrintEngine::setPageSize(QPageSize::PageSizeId id)
{
    if (id == QPageSize::Custom)
        qprinter().setPageSize(QPageSize(QSizeF(0, 0), QPageSize::Millimeter));
    else
        qprinter().setPageSize(QPageSize(id));
}

QPageLayout::Orientation PrintEngine::orientation() const
{
    return qprinter().pageLayout().orientation();
}

void PrintEngine::setOrientation(QPageLayout::Orientation orientation)
{
    qprinter().setPageOrientation(orientation);
}

QSizeF PrintEngine::paperSizeMm() const
{
    return qprinter().pageLayout().pageSize().size(QPageSize::Millimeter);
}

void PrintEngine::setPaperSizeMm(const QSizeF &size)
{
    qprinter().setPageSize(QPageSize(size, QPageSize::Millimeter));
}

double PrintEngine::customWidth() const
{
    return paperSizeMm().width();
}

double PrintEngine::customHeight() const
{
    return paperSizeMm().height();
}

void PrintEngine::setCustomWidth(double width)
{
    if (pageSize() != QPageSize::Custom)
        return;
    QSizeF size = paperSizeMm();
    size.setWidth(width);
    setPaperSizeMm(size);
}

void PrintEngine::setCustomHeight(double height)
{
    m_customHeight = height;
    if (pageSize() != QPageSize::Custom)
        return;
    QSizeF size = paperSizeMm();
    size.setHeight(height);
    setPaperSizeMm(size);
}

double PrintEngine::leftMargin() const
{
    return qprinter().pageLayout().margins(QPageLayout::Millimeter).left();
}

double PrintEngine::topMargin() const
{
    return qprinter().pageLayout().margins(QPageLayout::Millimeter).top();
}

double PrintEngine::rightMargin() const
{
    return qprinter().pageLayout().margins(QPageLayout::Millimeter).right();
}

double PrintEngine::bottomMargin() const
{
    return qprinter().pageLayout().margins(QPageLayout::Millimeter).bottom();
}

void PrintEngine::applySide(Side side, double x)
{
    QMarginsF margins = qprinter().pageLayout().margins(QPageLayout::Millimeter);
    switch (side) {
    case Side::Left: margins.setLeft(x); m_margins.setLeft(x); break;
    case Side::Top: margins.setTop(x); m_margins.setTop(x); break;
    case Side::Right: margins.setRight(x); m_margins.setRight(x); break;
    case Side::Bottom: margins.setBottom(x); m_margins.setBottom(x); break;
    }
    qprinter().setPageMargins(margins, QPageLayout::Millimeter);
}

void PrintEngine::setLeftMargin(double x) { applySide(Side::Left, x); }
void PrintEngine::setTopMargin(double x) { applySide(Side::Top, x); }
void PrintEngine::setRightMargin(double x) { applySide(Side::Right, x); }
void PrintEngine::setBottomMargin(double x) { applySide(Side::Bottom, x); }

void PrintEngine::setMargins(double x)
{
    m_margins = QMarginsF(x, x, x, x);
    qprinter().setPageMargins(m_margins, QPageLayout::Millimeter);
}

void PrintEngine::setFeedLength(double x)
{
    m_feedLength = x;
}

void PrintEngine::setOutputFolder(const QString &folder)
{
    m_outputFolder = folder;
    if (!folder.isEmpty() && m_qprinter)
        m_qprinter->setOutputFormat(QPrinter::PdfFormat);
}

// Points the toolkit printer at its output; false when the job cannot go anywhere.
bool PrintEngine::preparePrinter()
{
    if (m_outputFolder.isEmpty()) {
        // The queue is looked up anew for every job. Given a name the spooler did not know (a
        // queue added later, a scheduler not yet up), the toolkit printer fell back to writing PDF
        // to nowhere while reporting success; once the queue exists it is addressed again here. A
        // queue deleted since it was chosen would take the job without a word and print nothing.
        const QString wanted = m_requestedName.isEmpty() ? qprinter().printerName() : m_requestedName;
        if (wanted.isEmpty() || QPrinterInfo::printerInfo(wanted).isNull()) {
            qWarning() << "error : printer not found: " << wanted;
            return false;
        }
        if (qprinter().outputFormat() != QPrinter::NativeFormat || qprinter().printerName() != wanted) {
            // The page set-up is carried over to the queue's own print engine.
            qprinter().setPrinterName(wanted);
            if (qprinter().outputFormat() != QPrinter::NativeFormat || qprinter().printerName() != wanted) {
                qWarning() << "error : printer not found: " << wanted;
                return false;
            }
            qDebug() << "Print: printer queue found: " << wanted;
        }
        return true;
    }

    QDir folder(m_outputFolder);
    if (!folder.mkpath(QStringLiteral("."))) {
        qWarning() << "error : can not create output folder " << m_outputFolder;
        return false;
    }
    // Date, time with milliseconds, the process and a job counter: names sort in printing order,
    // and a second job within the same millisecond, of this agent or of another one printing
    // into the same folder, still gets its own file. The name is taken by creating the file
    // exclusively, so two processes can never both choose it.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const qint64 pid = QCoreApplication::applicationPid();
    QString fileName;
    for (;;) {
        ++m_jobCounter;
        fileName = folder.filePath(QStringLiteral("%1-%2-%3.pdf").arg(stamp).arg(pid).arg(m_jobCounter, 6, 10, QLatin1Char('0')));
        QFile reserved(fileName);
        if (reserved.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (!reserved.exists()) {
            qWarning() << "error : can not create output file " << fileName << reserved.errorString();
            return false;
        }
    }
    qprinter().setOutputFileName(fileName);
    m_lastOutputFile = fileName;
    qDebug() << "Print: output file = " << fileName;
    return true;
}

void PrintEngine::applyConfiguredMargins()
{
    // Each side as configured, but never less than the driver allows for the paper now set:
    // what lies outside the printable area would not be printed.
    QPageLayout layout = qprinter().pageLayout();
    layout.setUnits(QPageLayout::Millimeter);
    const QMarginsF least = layout.minimumMargins();
    const QMarginsF margins(qMax(m_margins.left(), least.left()), qMax(m_margins.top(), least.top()),
                            qMax(m_margins.right(), least.right()), qMax(m_margins.bottom(), least.bottom()));
    qprinter().setFullPage(false);
    qprinter().setPageMargins(margins, QPageLayout::Millimeter);
}

int PrintEngine::printableWidthPixels() const
{
    return qprinter().pageLayout().paintRectPixels(qprinter().resolution()).width();
}

void PrintEngine::setContentLengthPaper()
{
    // The driver's least margins depend on the paper, so the margins and the printable width are
    // read after the paper is set, and the ticket is laid out at that width; a second pass
    // settles a driver whose margins differ between the first guess and the final length.
    const double width = paperSizeMm().width();
    applyConfiguredMargins();
    int layoutWidth = printableWidthPixels();
    m_document->setTextWidth(layoutWidth);
    const double maxContent = TicketLayout::kMaxTicketMm;
    const double maxContentPixels = maxContent / 25.4 * qprinter().resolution();
    for (int pass = 0; pass < 3; ++pass) {
        // Content beyond the longest paper is neither laid out nor kept: the page shows none of it.
        const TicketLayout::Extent extent = TicketLayout::layOutUpTo(m_document, maxContentPixels);
        TicketLayout::dropBeyond(m_document, extent);
        const double contentMm = extent.height * 25.4 / qprinter().resolution();
        const QMarginsF margins = qprinter().pageLayout().margins(QPageLayout::Millimeter);
        double height = contentMm + m_feedLength + margins.top() + margins.bottom();
        if (height > maxContent) {
            // Not laid out whole, the ticket is at least as long as what was.
            if (pass == 0)
                qWarning() << (extent.whole ? "Print: ticket of" : "Print: ticket of at least") << qRound(height)
                           << "mm is longer than" << maxContent << "mm: cut there";
            height = maxContent;
            m_cut = true;
        } else {
            // Paper sizes are kept in whole points: rounded to the nearest, a page could come
            // out a fraction shorter than its content, whose last line then went to a second page.
            height = std::ceil(height / 25.4 * 72 - 1e-6) * 25.4 / 72;
        }
        setPaperSizeMm(QSizeF(width, height));
        applyConfiguredMargins();
        const QMarginsF after = qprinter().pageLayout().margins(QPageLayout::Millimeter);
        if (printableWidthPixels() != layoutWidth) {
            layoutWidth = printableWidthPixels();
            m_document->setTextWidth(layoutWidth);
        } else if (qFuzzyCompare(after.top() + 1, margins.top() + 1)
                   && qFuzzyCompare(after.bottom() + 1, margins.bottom() + 1)) {
            break;
        }
    }
}

void PrintEngine::printOnePage(const QSizeF &body)
{
    // The toolkit's printing of a paginated document, for the one page a content-length ticket
    // is: the same painter set-up, clip and palette, so the same page; but without giving the
    // document the page's size, which would lay it out once more from the start.
    QPrinter &printer = qprinter();
    QPainter painter(&printer);
    if (!painter.isActive() || body.isEmpty())
        return;
    const QScreen *screen = QCoreApplication::testAttribute(Qt::AA_Use96Dpi) ? nullptr : QGuiApplication::primaryScreen();
    const qreal sourceDpiX = screen ? screen->logicalDotsPerInchX() : TicketLayout::kDpi;
    const qreal sourceDpiY = screen ? screen->logicalDotsPerInchY() : TicketLayout::kDpi;
    const qreal dpiScaleX = printer.logicalDpiX() / sourceDpiX;
    const qreal dpiScaleY = printer.logicalDpiY() / sourceDpiY;
    painter.scale(dpiScaleX, dpiScaleY);
    painter.scale(printer.width() / (body.width() * dpiScaleX), printer.height() / (body.height() * dpiScaleY));
    painter.save();
    painter.translate(0, 0);
    const QRectF view(QPointF(0, 0), body);
    painter.setClipRect(view);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = view;
    context.palette.setColor(QPalette::Text, Qt::black);
    m_document->documentLayout()->draw(&painter, context);
    painter.restore();
}

bool PrintEngine::print(const QTextDocument *doc)
{
    m_destinationFound = false;
    if (!doc || !preparePrinter())
        return false;
    m_destinationFound = true;

    // The copy's parent is a ticket document: the toolkit asks it for any resource the copy
    // lacks (the ticket's own images are registered and copied), so even then nothing is read
    // but by the ticket's rules; and a copy whose deferred deletion never ran still goes with
    // the engine.
    m_document = doc->clone(&m_copyParent);
    QSizeF savedPaper;
    bool paperSaved = false;
    const QPageLayout::Orientation orientation = qprinter().pageLayout().orientation();
    m_cut = false;
    qDebug() << "Print: paper size = " << paperSizeMm();

    if (m_customHeight <= 0) {
        qDebug() << "Print: paper height = 0";
        savedPaper = paperSizeMm();
        paperSaved = true;
        // A ticket as long as its content runs along the paper feed; turned sideways its length
        // would become the roll's width.
        if (orientation == QPageLayout::Landscape) {
            if (!m_landscapeWarned)
                qWarning() << "Print: landscape does not apply to tickets as long as their content: printed portrait";
            m_landscapeWarned = true;
            qprinter().setPageOrientation(QPageLayout::Portrait);
        }
        if (m_feedLength == 0 && m_margins.left() == 0 && m_margins.right() == 0)
            m_margins.setLeft(m_bareLeftMargin);
        setContentLengthPaper();
        // What the driver is asked for, since some drivers print on a paper of their own choice.
        qDebug() << "Print: content length paper size = " << paperSizeMm();
    }

    const QSizeF body = qprinter().pageLayout().paintRectPixels(qprinter().resolution()).size();
    qprinter().setDocName(jobTitle(m_document));
    if (m_customHeight <= 0 && !m_cut) {
        printOnePage(body);
    } else {
        m_document->setPageSize(body);
        if (m_cut)
            qprinter().setFromTo(1, 1);
        m_document->print(&qprinter());
        if (m_cut)
            qprinter().setFromTo(0, 0);
    }
    bool printed = true;
    // A job the toolkit could not write leaves the file reserved for it empty: it goes, so the
    // folder holds tickets only.
    if (!m_outputFolder.isEmpty() && QFileInfo(m_lastOutputFile).size() == 0) {
        qWarning() << "error : nothing printed into" << m_lastOutputFile << ": file removed";
        QFile::remove(m_lastOutputFile);
        m_lastOutputFile.clear();
        printed = false;
    }

    m_document->deleteLater();
    m_document = nullptr;

    if (paperSaved && !savedPaper.isNull())
        setPaperSizeMm(savedPaper);
    if (orientation != qprinter().pageLayout().orientation())
        qprinter().setPageOrientation(orientation);
    return printed;
}

QString PrintEngine::jobTitle(const QTextDocument *doc)
{
    QString title = QStringLiteral("Талон");
    const QStringList lines = doc ? doc->toPlainText().split(QRegularExpression(QStringLiteral("[\\n\\x{2029}\\x{2028}]")))
                                  : QStringList();
    for (const QString &line : lines) {
        // An image is U+FFFC in the plain text.
        QString first = line;
        first.remove(QChar::ObjectReplacementCharacter);
        first = first.simplified();
        if (first.isEmpty())
            continue;
        if (first.size() > kJobTitleChars)
            first = first.left(kJobTitleChars - 3) + QStringLiteral("...");
        title += QLatin1Char(' ') + first;
        break;
    }
    return title;
}
