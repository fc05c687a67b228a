// Spooler printer: construction, settings, start and stop, state reporting and printing.
#include "printerbase.h"

#include "printerkinds.h"
#include "printerstate_kavrin.h"
#include "printerstate_spooler.h"
#include "printerstateinterface.h"
#include "printerstatusnames.h"
#include "printervocabulary.h"
#include "printertimings.h"
#include "secretmask.h"
#include "ticketbounds.h"
#include "ticketdocument.h"
#include "ticketlayout.h"

#include <QDebug>
#include <QFile>
#include <QImage>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTimer>

namespace PaperSizeNames {

// Index = the toolkit's paper size id.
static const char *const names[] = {
    "A4", "B5", "Letter", "Legal", "Executive", "A0", "A1", "A2", "A3", "A5", "A6",
    "A7", "A8", "A9", "B0", "B1", "B10", "B2", "B3", "B4", "B6", "B7",
    "B8", "B9", "C5E", "Comm10E", "DLE", "Folio", "Ledger", "Tabloid", "Custom"};
static_assert(sizeof(names) / sizeof(names[0]) == 31, "paper size table covers ids 0 to 30");

static const char *nameAt(int id)
{
    return names[id];
}

QString reportedName(int id)
{
    if (id < 0 || id > 30)
        return QString();
    return QString::fromLatin1(nameAt(id));
}

int idForName(const QString &name)
{
    const QString wanted = name.trimmed().toLower();
    for (int id = 0; id <= 30; ++id)
        if (wanted == QString::fromLatin1(nameAt(id)).toLower())
            return id;
    return 0;
}

} // namespace PaperSizeNames

namespace Reachability {

Step step(State state, Answer answer)
{
    switch (state) {
    case State::NotStarted:
    case State::ToFiles:
        // Nothing is watched: only a change that a read finds is told.
        if (answer == Answer::Changed)
            return {state, Notice::Status};
        if (answer == Answer::OpenFailed)
            return {State::NoQueue, Notice::Offline};
        return {state, Notice::None};
    case State::NoQueue:
        if (answer == Answer::Changed)
            return {State::NotStarted, Notice::Status};
        return {state, Notice::None};
    case State::Watched:
        switch (answer) {
        case Answer::Unchanged:
            return {state, Notice::None};
        case Answer::Changed:
        case Answer::Opened:
            return {state, Notice::Status};
        case Answer::ReadFailed:
        case Answer::OpenFailed:
            // The queue went away (or never was): told once, then retried on each poll.
            return {State::Unreachable, Notice::Offline};
        }
        break;
    case State::Unreachable:
        switch (answer) {
        case Answer::Changed:
        case Answer::Opened:
            return {State::Watched, Notice::Status};
        case Answer::Unchanged:
        case Answer::ReadFailed:
        case Answer::OpenFailed:
            return {state, Notice::None};
        }
        break;
    }
    return {state, Notice::None};
}

bool reopens(State state)
{
    return state == State::Watched || state == State::Unreachable;
}

} // namespace Reachability

namespace {

// The state monitor of a printer kind.
PrinterStateInterface *createStateMonitor(PrinterType type, const QString &printerName)
{
    switch (type) {
    case Kavrin:
        return new PrinterState<PrinterState_Kavrin>(printerName, nullptr);
    default:
        return new PrinterState<PrinterState_WIN>(type, printerName, nullptr);
    }
}

} // namespace

PrinterBase::PrinterBase(PrinterType type, const QVariantMap &settings, QObject *parent)
    : PrinterWrapperInterface(parent), m_engine(this)
{
    init(type, settings, nullptr);
}

PrinterBase::PrinterBase(PrinterType type, const QVariantMap &settings, PrinterStateInterface *monitor,
                         QObject *parent)
    : PrinterWrapperInterface(parent), m_engine(this)
{
    init(type, settings, monitor);
}

void PrinterBase::init(PrinterType type, const QVariantMap &settings, PrinterStateInterface *monitor)
{
    m_printerType = type;
    m_settings = settings;
    m_engine.setBareLeftMargin(PrinterKinds::of(type).bareLeftMarginMm);

    const QString outputFolder = settings.value(QStringLiteral("outputFile")).toString().trimmed();
    if (!outputFolder.isEmpty())
        m_engine.setOutputFolder(outputFolder);

    // The default queue is looked up in start(), on the printer thread: asking the spooler
    // here would hold the main thread while the spooler hangs.
    const QString name = settings.value(QStringLiteral("printerName")).toString().trimmed();
    m_state = monitor ? monitor : createStateMonitor(type, name);
    // A child, so the monitor moves to the printer thread together with the printer.
    m_state->setParent(this);
}

PrinterBase::~PrinterBase()
{
    if (m_printerStarted)
        PrinterBase::stop();
    delete m_state;
    m_state = nullptr;
}

void PrinterBase::setFeedLength(double x)
{
    m_engine.setFeedLength(TicketLayout::bounded(QStringLiteral("feed"), x, 0, TicketLayout::kMaxFeedMm));
}

void PrinterBase::setPrinterType(PrinterType type)
{
    m_state->setPrinterType(type);
}

void PrinterBase::setPrinterName(QString name)
{
    // Blanks around a name (a quoted INI value, a command) would make the monitor and the
    // engine address different queues.
    name = name.trimmed();
    m_queueName = name;
    m_engine.setPrinterName(name);
    m_state->setPrinterName(name);
    // A started printer given a queue watches it from now on.
    if (m_reachability == Reachability::State::ToFiles && !name.isEmpty())
        m_reachability = Reachability::State::Watched;
    updateState();
}

bool PrinterBase::start()
{
    using Reachability::Answer;
    // A printer writing files watches only a queue it was given, never the default one.
    if (m_state->printerName().trimmed().isEmpty() && !printsToFile() && !m_printerStarted) {
        const QString name = m_engine.printerName();
        qDebug() << "default printer name " << name;
        m_state->setPrinterName(name);
    }
    if (m_state->printerName().trimmed().isEmpty() && !printsToFile()) {
        qWarning() << "no find printer: printer name is emty";
        // Without a queue (no default printer, the scheduler down) nothing can be printed.
        apply(Answer::OpenFailed);
        return m_printerStarted;
    }
    if (m_printerStarted) {
        qWarning() << "error : printer already started";
        return true;
    }
    PrinterWrapperInterface::start();

    m_queueName = m_state->printerName();
    if (m_queueName.isEmpty()) {
        // Printing to files with no queue to watch: nothing can stop it, it is ready.
        m_reachability = Reachability::State::ToFiles;
        emit objectChanged(PrinterNotice::statusChanged(), QStringList());
    } else {
        m_reachability = Reachability::State::Watched;
        if (m_state->start()) {
            m_state->updateState();
            apply(Answer::Opened);
        } else {
            apply(Answer::OpenFailed);
        }
    }
    m_printerStarted = true;
    return true;
}

void PrinterBase::stop()
{
    if (!m_printerStarted)
        return;
    if (m_updateTimer)
        m_updateTimer->stop();
    m_state->stop();
    PrinterWrapperInterface::stop();
    m_printerStarted = false;
    m_reachability = Reachability::State::NotStarted;
}

void PrinterBase::apply(Reachability::Answer answer)
{
    const Reachability::Step next = Reachability::step(m_reachability, answer);
    m_reachability = next.state;
    switch (next.notice) {
    case Reachability::Notice::None:
        break;
    case Reachability::Notice::Status:
        emit objectChanged(PrinterNotice::statusChanged(), m_state->statusList());
        break;
    case Reachability::Notice::Offline:
        emit objectChanged(PrinterNotice::statusChanged(), QStringList{PrinterStatusNames::offlineStatus()});
        break;
    }
}

void PrinterBase::updateState()
{
    using Reachability::Answer;
    // A monitor that could not open its queue (unknown, or the scheduler down) or that stopped
    // itself when a read failed is tried again on every poll, so the printer is watched, and
    // reported, again as soon as its queue is there, without a restart of the agent.
    if (Reachability::reopens(m_reachability) && !m_state->isStarted()) {
        m_state->setPrinterName(m_queueName);
        if (!m_state->start()) {
            apply(Answer::OpenFailed);
            return;
        }
        qDebug() << "printer state watched again:" << m_queueName;
        m_state->updateState();
        apply(Answer::Opened);
    }
    const int before = m_state->jobsCount();
    if (m_state->updateState())
        apply(Answer::Changed);
    else
        apply(m_state->isStarted() ? Answer::Unchanged : Answer::ReadFailed);
    const int after = m_state->jobsCount();
    if (after != before)
        emit objectChanged(PrinterNotice::jobsCountChanged(), after);
}

QStringList PrinterBase::getCurrentStatus()
{
    using Reachability::State;
    m_state->updateState();
    if (m_reachability == State::NoQueue || m_reachability == State::Unreachable
        || (m_reachability == State::Watched && !m_state->isStarted()))
        return {PrinterStatusNames::offlineStatus()};
    return m_state->statusList();
}

int PrinterBase::getPrinterJobsCount()
{
    return m_state->jobsCount();
}

QVariantMap PrinterBase::getPrinterSettings()
{
    QVariantMap map;
    map.insert(QStringLiteral("orientation"),
               m_engine.orientation() == QPageLayout::Landscape ? QStringLiteral("landscape")
                                                                : QStringLiteral("portrait"));
    const QString paper = PaperSizeNames::reportedName(m_engine.pageSize());
    if (!paper.isEmpty())
        map.insert(QStringLiteral("pageSize"), paper);
    map.insert(QStringLiteral("leftMargin"), m_engine.leftMargin());
    map.insert(QStringLiteral("rightMargin"), m_engine.rightMargin());
    map.insert(QStringLiteral("topMargin"), m_engine.topMargin());
    map.insert(QStringLiteral("bottomMargin"), m_engine.bottomMargin());
    map.insert(QStringLiteral("printerName"), m_engine.printerName());
    map.insert(QStringLiteral("printerType"),
               m_state->printerType() == Custom ? QStringLiteral("custom") : QStringLiteral("typical"));
    map.insert(QStringLiteral("updateInterval"), updateInterval());
    map.insert(QStringLiteral("customWidth"), m_engine.customWidth());
    map.insert(QStringLiteral("customHeight"), m_engine.customHeight());
    if (printsToFile())
        map.insert(QStringLiteral("outputFile"), m_engine.outputFolder());
    return map;
}

void PrinterBase::setPrinterSettings(QVariantMap settings)
{
    qDebug() << "setPrinterSettings : " << maskedSettings(settings);
    if (settings == m_appliedSettings)
        qDebug() << "Printer Settings does not changed";

    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        if (it.value() != m_appliedSettings.value(it.key()))
            qDebug() << "New setting " << it.key() << maskedValue(it.key(), it.value());
    }
    auto changed = [&](const char *key) {
        const QString k = QString::fromLatin1(key);
        return settings.contains(k) && settings.value(k) != m_appliedSettings.value(k);
    };
    auto value = [&](const char *key) { return settings.value(QString::fromLatin1(key)); };

    if (settings.contains(QStringLiteral("printerName"))) {
        // A new queue is watched as well as printed on, so its state is what the server hears.
        const QString name = value("printerName").toString().trimmed();
        if (m_printerStarted && !name.isEmpty() && name != m_queueName)
            setPrinterName(name);
        else
            m_engine.setPrinterName(name);
    }

    if (changed("updateInterval")) {
        const int v = value("updateInterval").toInt();
        if (v >= PrinterTimings::current().minimumSetIntervalMs) {
            if (m_updateTimer)
                m_updateTimer->setInterval(v);
            else  // kept for the next start
                m_settings.insert(QStringLiteral("updateInterval"), v);
        }
    }
    if (changed("pageSize"))
        m_engine.setPageSize(QPageSize::PageSizeId(PaperSizeNames::idForName(value("pageSize").toString())));
    if (settings.contains(QStringLiteral("orientation"))) {
        const bool landscape = value("orientation").toString().trimmed().toLower() == QLatin1String("landscape");
        m_engine.setOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    }
    // Lengths from an INI file or a command, in mm: a wrong number is clamped with a warning, so
    // it can neither feed metres of paper nor leave nothing printable.
    const auto length = [&](const char *key, double maximum) {
        return TicketLayout::bounded(QString::fromLatin1(key), value(key), 0, maximum);
    };
    if (changed("customWidth"))
        m_engine.setCustomWidth(length("customWidth", TicketLayout::kMaxTicketMm));
    if (changed("customHeight"))
        m_engine.setCustomHeight(length("customHeight", TicketLayout::kMaxTicketMm));
    if (changed("leftMargin"))
        m_engine.setLeftMargin(length("leftMargin", TicketLayout::kMaxMarginMm));
    if (changed("rightMargin"))
        m_engine.setRightMargin(length("rightMargin", TicketLayout::kMaxMarginMm));
    if (changed("topMargin"))
        m_engine.setTopMargin(length("topMargin", TicketLayout::kMaxMarginMm));
    if (changed("bottomMargin"))
        m_engine.setBottomMargin(length("bottomMargin", TicketLayout::kMaxMarginMm));
    if (changed("margins"))
        m_engine.setMargins(length("margins", TicketLayout::kMaxMarginMm));

    m_appliedSettings = settings;
}

void PrinterBase::printPlainText(QString text)
{
    if (!m_printerStarted) {
        qWarning() << "error print plain text : printer not started";
        return;
    }
    qDebug() << "print plain text : " << TicketLayout::logExcerpt(text);
    TicketDocument document;
    document.setPlainText(text);
    m_engine.print(&document);
}

void PrinterBase::printPlainTextFile(QString fileName)
{
    if (!m_printerStarted) {
        qWarning() << "error print plain text file : printer not started";
        return;
    }
    if (!QFile::exists(fileName)) {
        qWarning() << QStringLiteral("error print file : file '%1' not found").arg(fileName);
        return;
    }
    TicketDocument document;
    QFile file(fileName);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        document.setPlainText(QString::fromUtf8(bytes.constData(), bytes.size()));
        file.close();
    }
    qDebug() << "print plain text from file : " << TicketLayout::logExcerpt(document.toPlainText());
    m_engine.print(&document);
}

void PrinterBase::printFormattedHtmlText(QString htmlText, QString styleSheet)
{
    if (!m_printerStarted) {
        qWarning() << "error print formatted html text : printer not started";
        return;
    }
    // The one log line of a ticket's text, cut: tickets of megabytes must not fill the log.
    qDebug() << "print formatted html text : text = " << TicketLayout::logExcerpt(htmlText);
    qDebug() << "  styleSheet = " << TicketLayout::logExcerpt(styleSheet);
    TicketDocument document;
    if (!TicketBounds::setTicketHtml(&document, htmlText, styleSheet))
        return;
    fixImageSizes(&document);
    qDebug() << "PrinterBase::printFormattedHtmlText pageCount" << TicketLayout::pageCount(&document);
    const bool printed = m_engine.print(&document);
    const bool toFile = printsToFile();
    m_lastJob.target = toFile ? PrintJobResult::Target::File : PrintJobResult::Target::Queue;
    m_lastJob.name = !toFile ? m_engine.printerName() : printed ? m_engine.lastOutputFile() : m_engine.outputFolder();
    if (!m_engine.destinationFound())
        m_lastJob.failure = PrintJobResult::Failure::NoDestination;
    else if (!printed)
        m_lastJob.failure = PrintJobResult::Failure::NothingWritten;
}

void PrinterBase::printTemplate(QVariant templateData)
{
    printTemplateAsHtml(templateData);
}

void PrinterBase::fixImageSizes(QTextDocument *document)
{
    // A ticket document registers what it loaded, so drawing reads no file again.
    auto *ticket = qobject_cast<TicketDocument *>(document);
    const QHash<QString, QImage> secured = ticket ? ticket->secureImages() : QHash<QString, QImage>();
    bool bounded = false;
    TicketLayout::editImages(document, [&](QTextImageFormat &format) {
        bounded = TicketLayout::boundImageFormat(format) || bounded;  // before the int arithmetic below
        int w = int(format.width());
        int h = int(format.height());
        // Data: URIs, regular local files and resources, within bounds; an image refused or
        // unreadable counts as 0 x 0 pixels.
        const QImage image = (w > 0 && h > 0) ? QImage()
                             : ticket          ? secured.value(format.name())
                                               : TicketLayout::loadImage(document, format.name());
        // The other side as the toolkit's scaling to one side gives it, computed rather than
        // scaled: a width of a million pixels must not allocate the picture.
        const auto otherSide = [](int given, int sameSide, int otherSide) {
            return sameSide <= 0 ? 0 : int(double(given) / sameSide * otherSide + 0.9999);
        };
        if (w > 0 && h <= 0)
            h = image.isNull() ? 0 : otherSide(w, image.width(), image.height());
        else if (w <= 0 && h > 0)
            w = image.isNull() ? 0 : otherSide(h, image.height(), image.width());
        else if (w <= 0 && h <= 0) {
            w = image.width();
            h = image.height();
        }
        format.setWidth(w);
        format.setHeight(h);
        bounded = TicketLayout::boundImageFormat(format) || bounded;
        return true;
    });
    if (bounded)
        qWarning() << "ticket image larger than" << TicketLayout::kMaxImagePixels << "pixels: scaled down to it";
}
