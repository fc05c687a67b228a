// The printer object for printers reached through the system's print spooler: page set-up,
// state reporting through its monitor, and printing of text and HTML documents.
#pragma once

#include "printengine.h"
#include "printerwrapperinterface.h"

class PrinterStateInterface;
class QTextDocument;

// Whether the printer's queue can be watched, as one state that the start and each poll move
// on from what the monitor answered, together with what the server is to be told.
namespace Reachability {

enum class State {
    NotStarted,   // before start(): the monitor is only read
    NoQueue,      // start() refused, no queue to print on: reported offline
    ToFiles,      // printing to files without a queue: nothing to watch
    Watched,      // the monitor watches the queue
    Unreachable,  // reported offline: the queue cannot be watched; opened again on each poll
};

// What one call on the monitor gave.
enum class Answer {
    Unchanged,    // read, the state is as before
    Changed,      // read, the state changed
    ReadFailed,   // the read failed (or the monitor was not running)
    OpenFailed,   // the monitor could not be opened
    Opened,       // the monitor was opened, and read
};

enum class Notice {
    None,
    Status,   // the monitor's status list
    Offline,  // "PRINTER_STATUS_OFFLINE" alone
};

struct Step
{
    State state;
    Notice notice;
};

Step step(State state, Answer answer);
// A stopped monitor is opened again by the polls in this state.
bool reopens(State state);

} // namespace Reachability

class PrinterBase : public PrinterWrapperInterface
{
    Q_OBJECT

public:
    PrinterBase(PrinterType type, const QVariantMap &settings, QObject *parent = nullptr);
    // With a given state monitor, which the printer then owns.
    PrinterBase(PrinterType type, const QVariantMap &settings, PrinterStateInterface *monitor,
                QObject *parent = nullptr);
    ~PrinterBase() override;

    void setPrinterType(PrinterType type) override;
    void setPrinterName(QString name) override;
    void setFeedLength(double x);

    PrintEngine &engine() { return m_engine; }
    PrinterStateInterface *stateMonitor() const { return m_state; }

    // Gives every image of an HTML document explicit integer dimensions.
    static void fixImageSizes(QTextDocument *document);

public slots:
    bool start() override;
    void stop() override;
    QVariantMap getPrinterSettings() override;
    void setPrinterSettings(QVariantMap settings) override;
    void printPlainText(QString text) override;
    void printPlainTextFile(QString fileName) override;
    void printFormattedHtmlText(QString htmlText, QString styleSheet) override;
    void printTemplate(QVariant templateData) override;
    int getPrinterJobsCount() override;
    QStringList getCurrentStatus() override;

private slots:
    void updateState() override;

private:
    void init(PrinterType type, const QVariantMap &settings, PrinterStateInterface *monitor);
    // Moves the reachability on by what the monitor answered and emits what the step says.
    void apply(Reachability::Answer answer);
    bool printsToFile() const { return !m_engine.outputFolder().isEmpty(); }

    PrintEngine m_engine;
    PrinterStateInterface *m_state = nullptr;
    QVariantMap m_appliedSettings;
    // The queue printed on and watched: a monitor forgets its name when a failed read stops it,
    // and is given it again when the polls reopen it.
    QString m_queueName;
    Reachability::State m_reachability = Reachability::State::NotStarted;
};

// The paper size names, indexed by the toolkit's paper size id (0 "A4" to 30 "Custom").
namespace PaperSizeNames {
QString reportedName(int id);  // empty for an id outside the table
int idForName(const QString &name);  // trimmed, any case; unknown names give 0 ("A4")
} // namespace PaperSizeNames
