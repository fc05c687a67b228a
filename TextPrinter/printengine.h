// The toolkit printer with the page geometry of one spooler printer, and the printing of a
// rich-text document on it: one page as long as the content unless a custom height is fixed.
#pragma once

#include "ticketdocument.h"

#include <QMarginsF>
#include <QObject>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QSizeF>
#include <QString>

#include <memory>

class PrintEngine : public QObject
{
    Q_OBJECT

public:
    explicit PrintEngine(QObject *parent = nullptr);
    ~PrintEngine() override;

    QString printerName() const;
    void setPrinterName(const QString &name);

    QPageSize::PageSizeId pageSize() const;
    void setPageSize(QPageSize::PageSizeId id);
    QPageLayout::Orientation orientation() const;
    void setOrientation(QPageLayout::Orientation orientation);

    double customWidth() const;
    double customHeight() const;
    void setCustomWidth(double width);
    void setCustomHeight(double height);

    double leftMargin() const;
    double topMargin() const;
    double rightMargin() const;
    double bottomMargin() const;
    void setLeftMargin(double x);
    void setTopMargin(double x);
    void setRightMargin(double x);
    void setBottomMargin(double x);
    void setMargins(double x);

    void setFeedLength(double x);
    double feedLength() const { return m_feedLength; }
    // The left margin a content-length job gets when it has no feed and no left or right margin.
    void setBareLeftMargin(double x) { m_bareLeftMargin = x; }
    double configuredCustomHeight() const { return m_customHeight; }
    QMarginsF configuredMargins() const { return m_margins; }

    // Print to file: every job becomes a PDF file in this folder and nothing reaches the
    // spooler. An empty folder prints on the spooler.
    void setOutputFolder(const QString &folder);
    QString outputFolder() const { return m_outputFolder; }
    QString lastOutputFile() const { return m_lastOutputFile; }
    // Whether the last print found its queue or could make its output file.
    bool destinationFound() const { return m_destinationFound; }

    // Paper size in mm as the page size defines it (portrait).
    QSizeF paperSizeMm() const;
    int resolution() const { return qprinter().resolution(); }

    // Prints a copy of doc and leaves the paper set-up as it was. False when nothing was
    // handed to the printer.
    bool print(const QTextDocument *doc);

    // The spooler's name of a job: "Талон", then the ticket's first line of text (cut).
    static QString jobTitle(const QTextDocument *doc);
    static constexpr int kJobTitleChars = 60;

private:
    void setPaperSizeMm(const QSizeF &size);
    enum class Side { Left, Top, Right, Bottom };
    void applySide(Side side, double x);
    bool preparePrinter();
    void applyConfiguredMargins();
    int printableWidthPixels() const;
    // One page: the content's length plus margins and feed, at most the longest ticket.
    void setContentLengthPaper();
    // Draws the laid-out copy on one page whose printable area is body (pixels).
    void printOnePage(const QSizeF &body);

    QPrinter &qprinter() const;

    mutable std::unique_ptr<QPrinter> m_qprinter;
    TicketDocument m_copyParent;  // a child, so it moves to the printer thread with the engine
    QTextDocument *m_document = nullptr;
    double m_customHeight = 0;
    double m_feedLength = 0;
    double m_bareLeftMargin = 0;
    QMarginsF m_margins;

    QString m_requestedName;  // the queue asked for; the toolkit silently drops unknown names
    QString m_outputFolder;
    QString m_lastOutputFile;
    bool m_destinationFound = false;
    int m_jobCounter = 0;
    bool m_landscapeWarned = false;
    bool m_cut = false;  // this job is longer than the longest ticket: its first page only
};
