// A typical ticket's way through the agent, step by step and as a whole: the server's MESSAGE
// frame to the "printtemplate" command, HTML to a laid-out document, rendering and dithering,
// the serial printers' port bytes, and a content-length page printed into a PDF file.
//
//   bench_ticket --sample DIR [--growth DIR] [Google Benchmark options]
//
// DIR holds ticket.html (and the images it names); it becomes the working folder, as the
// agent's is, so relative image paths resolve the same way. Run with a private
// XDG_CONFIG_DIRS without an INI file: the window then builds no printer of its own and logs
// into that folder with the default (debug) level, as an installed agent does.
#include "mainwindow.h"
#include "printerbase.h"
#include "printermanager.h"
#include "printervexo.h"
#include "sessiontimings.h"
#include "vexoraster.h"

#include "checkedrun.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <pty.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

QString g_html;
MainWindow *g_window = nullptr;
PrinterManager *g_manager = nullptr;

// The settings of the preview tool's sample profile (80 mm margins in dots).
QVariantMap vexoSettings(const QString &port)
{
    return {{QStringLiteral("portName"), port}, {QStringLiteral("topMargin"), 10},
            {QStringLiteral("bottomMargin"), 20}, {QStringLiteral("UseBuffer"), true}};
}

QString messageFrame(int number)
{
    // The print event as the queue server sends it, delivered the way the broker frames it.
    QString html = g_html;
    html.replace(QStringLiteral("042"), QStringLiteral("%1").arg(number % 1000, 3, 10, QLatin1Char('0')));
    const QJsonObject event{{QStringLiteral("event"), QStringLiteral("print")},
                            {QStringLiteral("data"),
                             QJsonObject{{QStringLiteral("ticketTemplate"),
                                          QJsonObject{{QStringLiteral("patternRu"), html}}}}}};
    const QString body = QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
    return QStringLiteral("MESSAGE\ndestination:/device/1/command\nsubscription:0\ncontent-length:%1\n\n")
               .arg(body.size())
        + body + QChar(u'\0');
}

bool deliver(const QString &frame)
{
    return QMetaObject::invokeMethod(g_window, "onTextMessageReceived", Qt::DirectConnection,
                                     Q_ARG(QString, frame));
}

// A pseudo-terminal whose far end is read empty by a thread of its own, as a printer takes
// whatever it is sent.
class DrainedPty
{
public:
    DrainedPty()
    {
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            return;
        termios raw{};
        ::tcgetattr(m_master, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_master, TCSANOW, &raw);
        m_path = QString::fromLocal8Bit(name);
        m_reader = std::thread([this] {
            char buffer[65536];
            while (!m_stop) {
                pollfd p{m_master, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) {
                    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                    if (n > 0)
                        m_received += n;
                }
            }
        });
    }
    ~DrainedPty()
    {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }
    QString path() const { return m_path; }
    long long received() const { return m_received; }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_received{0};
    std::thread m_reader;
};

// Runs the event loop until the port has handed every byte to the device, as the printer
// thread's loop does after a print.
bool flushPort(QSerialPort *port)
{
    QDeadlineTimer deadline(5000);
    while (port->bytesToWrite() > 0 && !deadline.hasExpired())
        port->waitForBytesWritten(100);
    return port->bytesToWrite() == 0;
}

void BM_MessageToPrintTemplate(benchmark::State &state)
{
    int commands = 0;
    const QMetaObject::Connection counter = QObject::connect(
        g_manager, &PrinterManager::executeCommand, [&commands](const QString &command, const QVariant &data) {
            if (command == QLatin1String("printtemplate") && !data.toMap().value(QStringLiteral("htmlText")).toString().isEmpty())
                ++commands;
        });
    const QString frame = messageFrame(42);
    for (auto _ : state)
        deliver(frame);
    QObject::disconnect(counter);
    if (commands != int(state.iterations()))
        state.SkipWithError("not every message gave a printtemplate command");
    state.counters["frame_chars"] = frame.size();
}

void BM_HtmlLayout(benchmark::State &state, PrinterType kind)
{
    const int width = VexoRaster::renderWidth(kind);
    double height = 0;
    for (auto _ : state) {
        QTextDocument document;
        document.setTextWidth(width);
        document.setHtml(g_html);
        height = document.size().height();
        benchmark::DoNotOptimize(height);
    }
    state.counters["height_px"] = height;
}

void BM_Render(benchmark::State &state, PrinterType kind)
{
    const QVariantMap settings = vexoSettings(QString());
    QImage image;
    for (auto _ : state) {
        image = PrinterVexo::renderTicket(kind, settings, g_html, QString());
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["width_dots"] = image.width();
    state.counters["height_dots"] = image.height();
}

void BM_Encode(benchmark::State &state, PrinterType kind)
{
    const QImage image = PrinterVexo::renderTicket(kind, vexoSettings(QString()), g_html, QString());
    qint64 bytes = 0;
    for (auto _ : state) {
        if (kind == Vexo80) {
            const QByteArray block = VexoRaster::block80(image);
            bytes = block.size();
        } else {
            const QVector<QByteArray> packets = VexoRaster::packets58(image);
            bytes = qint64(packets.size()) * PrinterKinds::of(Vexo58).head.packetBytes;
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["port_bytes"] = double(bytes);
}

// What a ticket becomes on the wire: its bytes and its raster rows (margins included).
struct TicketRaster
{
    qint64 bytes;
    int rows;
};

TicketRaster ticketRaster(PrinterType kind, const QString &html)
{
    const QImage image = PrinterVexo::renderTicket(kind, vexoSettings(QString()), html, QString());
    const qint64 bytes = kind == Vexo80 ? VexoRaster::block80(image).size()
                                        : qint64(VexoRaster::packets58(image).size()) * PrinterKinds::of(Vexo58).head.packetBytes;
    return {bytes, image.height()};
}

// Waits for the reader thread to have taken the expected count, then checks that no more came.
bool farEndReceives(const DrainedPty &pty, long long expected)
{
    QDeadlineTimer deadline(5000);
    while (pty.received() < expected && !deadline.hasExpired())
        QThread::msleep(1);
    // Bytes beyond the count are in the pseudo-terminal already: a moment lets the reader take them.
    QThread::msleep(60);
    return pty.received() == expected;
}

// A started serial printer on a pseudo-terminal: printTemplate renders, dithers, encodes and
// writes; the iteration ends when every byte is in the device.
void BM_PrintToPort(benchmark::State &state, PrinterType kind, const QString *html)
{
    DrainedPty pty;
    PrinterVexo printer(kind, vexoSettings(pty.path()));
    if (pty.path().isEmpty() || !printer.start()) {
        state.SkipWithError("no pseudo-terminal for the printer");
        return;
    }
    auto *port = printer.findChild<QSerialPort *>();
    const QVariantMap payload{{QStringLiteral("htmlText"), *html}};
    const long long before = pty.received();
    for (auto _ : state) {
        printer.printTemplate(payload);
        if (!flushPort(port)) {
            state.SkipWithError("port did not take the bytes");
            break;
        }
    }
    // The far end must have every byte of every ticket, none lost and none extra.
    const TicketRaster ticket = ticketRaster(kind, *html);
    if (!farEndReceives(pty, before + ticket.bytes * state.iterations()))
        state.SkipWithError("the far end did not get the ticket's bytes exactly");
    state.counters["port_bytes"] = double(ticket.bytes);
    state.counters["rows"] = ticket.rows;
}

// The whole of the agent's own work for one ticket on an 80 mm printer: the window receives
// the MESSAGE text, the printer command reaches the printer (here on the same thread, without
// the queued hop to the printer thread), and the raster is written to the port.
void BM_AgentMessageToPort(benchmark::State &state)
{
    DrainedPty pty;
    PrinterVexo printer(Vexo80, vexoSettings(pty.path()));
    if (pty.path().isEmpty() || !printer.start()) {
        state.SkipWithError("no pseudo-terminal for the printer");
        return;
    }
    auto *port = printer.findChild<QSerialPort *>();
    const QMetaObject::Connection link = QObject::connect(g_manager, &PrinterManager::executeCommand, &printer,
                                                          &PrinterWrapperInterface::executeCommand, Qt::DirectConnection);
    const QString frame = messageFrame(42);
    const long long before = pty.received();
    for (auto _ : state) {
        deliver(frame);
        if (!flushPort(port)) {
            state.SkipWithError("port did not take the bytes");
            break;
        }
    }
    QObject::disconnect(link);
    // The printer may write and flush inside the print call, so only the far end shows what a
    // message printed: every ticket's bytes, none lost and none extra.
    if (!farEndReceives(pty, before + ticketRaster(Vexo80, g_html).bytes * state.iterations()))
        state.SkipWithError("the far end did not get every message's ticket bytes exactly");
}

// The page objects of a PDF file as the toolkit writes it (uncompressed object dictionaries,
// one space after /Type), without the page tree's own /Type /Pages.
int pdfPageCount(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray pdf = file.readAll();
    return pdf.count("/Type /Page") - pdf.count("/Type /Pages");
}

// A spooler printer printing to a file: the content-length PDF page each ticket becomes.
void BM_SpoolerPdf(benchmark::State &state, const QString *html)
{
    QTemporaryDir folder;
    const QVariantMap settings{{QStringLiteral("outputFile"), folder.path()},
                               {QStringLiteral("pageSize"), QStringLiteral("Custom")},
                               {QStringLiteral("customWidth"), 80}, {QStringLiteral("leftMargin"), 2},
                               {QStringLiteral("rightMargin"), 2}};
    std::unique_ptr<PrinterWrapperInterface> printer(PrinterManager::createPrinter(Typical, settings));
    auto *base = qobject_cast<PrinterBase *>(printer.get());
    if (!base || !base->start()) {
        state.SkipWithError("print-to-file printer did not start");
        return;
    }
    const QVariantMap payload{{QStringLiteral("htmlText"), *html}};
    qint64 pdfBytes = 0;
    for (auto _ : state) {
        base->printTemplate(payload);
        state.PauseTiming();
        const QString file = base->engine().lastOutputFile();
        const int pages = pdfPageCount(file);
        pdfBytes = QFileInfo(file).size();
        const bool removed = !file.isEmpty() && QFile::remove(file);
        state.ResumeTiming();
        if (!removed) {
            state.SkipWithError("no PDF file was written");
            break;
        }
        if (pages != 1) {
            state.SkipWithError(("the ticket did not become exactly one page: " + std::to_string(pages)).c_str());
            break;
        }
    }
    state.counters["pdf_bytes"] = double(pdfBytes);
}

// The growth inputs (growth.json and one HTML file each, from bench/growth-inputs.js): each
// printed to a pseudo-terminal on an 80 mm printer and into a PDF file, as the sample is.
bool registerGrowth(const QString &folder)
{
    static std::deque<QString> htmls;
    QFile list(QDir(folder).filePath(QStringLiteral("growth.json")));
    if (!list.open(QIODevice::ReadOnly))
        return false;
    const QJsonArray inputs = QJsonDocument::fromJson(list.readAll()).array();
    for (const QJsonValue &input : inputs) {
        const QString name = input.toObject().value(QStringLiteral("name")).toString();
        QFile file(QDir(folder).filePath(name + QStringLiteral(".html")));
        if (name.isEmpty() || !file.open(QIODevice::ReadOnly))
            return false;
        htmls.push_back(QString::fromUtf8(file.readAll()));
        const QString *html = &htmls.back();
        benchmark::RegisterBenchmark(("BM_GrowthToPort/" + name.toStdString()).c_str(),
                                     [html](benchmark::State &state) { BM_PrintToPort(state, Vexo80, html); });
        benchmark::RegisterBenchmark(("BM_GrowthToPdf/" + name.toStdString()).c_str(),
                                     [html](benchmark::State &state) { BM_SpoolerPdf(state, html); });
    }
    return !inputs.isEmpty();
}

} // namespace

BENCHMARK(BM_MessageToPrintTemplate);
BENCHMARK_CAPTURE(BM_HtmlLayout, Vexo80, Vexo80);
BENCHMARK_CAPTURE(BM_HtmlLayout, Vexo58, Vexo58);
BENCHMARK_CAPTURE(BM_Render, Vexo80, Vexo80);
BENCHMARK_CAPTURE(BM_Render, Vexo58, Vexo58);
BENCHMARK_CAPTURE(BM_Encode, Vexo80, Vexo80);
BENCHMARK_CAPTURE(BM_Encode, Vexo58, Vexo58);
BENCHMARK_CAPTURE(BM_PrintToPort, Vexo80, Vexo80, &g_html);
BENCHMARK_CAPTURE(BM_PrintToPort, Vexo58, Vexo58, &g_html);
BENCHMARK(BM_AgentMessageToPort);
BENCHMARK_CAPTURE(BM_SpoolerPdf, sample, &g_html);

int main(int argc, char **argv)
{
    QString sample;
    QString growth;
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sample") == 0 && i + 1 < argc)
            sample = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--growth") == 0 && i + 1 < argc)
            growth = QDir(QString::fromLocal8Bit(argv[++i])).absolutePath();
        else
            rest.push_back(argv[i]);
    }
    if (sample.isEmpty()) {
        std::fprintf(stderr, "usage: bench_ticket --sample DIR [--growth DIR] [benchmark options]\n");
        return 2;
    }
    QFile ticket(QDir(sample).filePath(QStringLiteral("ticket.html")));
    if (!ticket.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_ticket: cannot read %s\n", qPrintable(ticket.fileName()));
        return 2;
    }
    const QByteArray html = ticket.readAll();
    g_html = QString::fromUtf8(html.constData(), html.size());
    if (!growth.isEmpty() && !registerGrowth(growth)) {
        std::fprintf(stderr, "bench_ticket: no growth inputs in %s\n", qPrintable(growth));
        return 2;
    }
    QDir::setCurrent(sample);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // No server: the window's connection attempts must not come back during the measurements.
    SessionTimings::current().reconnectMs = 3600 * 1000;
    MainWindow window;
    window.init({{QStringLiteral("serverUrl"), QStringLiteral("127.0.0.1")},
                 {QStringLiteral("serverPort"), QStringLiteral("9")},
                 {QStringLiteral("browserstart"), QStringLiteral("false")},
                 {QStringLiteral("ping"), QStringLiteral("false")}});
    g_window = &window;
    g_manager = window.findChild<PrinterManager *>();
    if (!g_manager) {
        std::fprintf(stderr, "bench_ticket: the window built no printer manager\n");
        return 1;
    }

    return BenchCheck::runChecked(int(rest.size()), rest.data());
}
