// The printer object for printers reached through the system's print spooler: page set-up,
// state reporting through its monitor, and printing of text and HTML documents.
#pragma once

#include "printengine.h"
#include "printerwrapperinterface.h"

class PrinterStateInterface;
class QTextDocument;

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
    bool reopenMonitor();
    // Tells once that the printer cannot be used: its queue or scheduler is not there.
    void reportUnreachable();
    bool printsToFile() const { return !m_engine.outputFolder().isEmpty(); }

    PrintEngine m_engine;
    PrinterStateInterface *m_state = nullptr;
    QVariantMap m_appliedSettings;
    QString m_watchedName;      // the queue the monitor watches, kept when a failed read stops it
    bool m_unreachable = false; // reported offline because that queue cannot be watched
};

// The paper size names, indexed by the toolkit's paper size id (0 "A4" to 30 "Custom").
namespace PaperSizeNames {
QString reportedName(int id);  // empty for an id outside the table
int idForName(const QString &name);  // trimmed, any case; unknown names give 0 ("A4")
} // namespace PaperSizeNames
