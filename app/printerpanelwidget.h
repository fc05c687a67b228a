// The printer panel's widgets: kind, queue or port, paper and margins, the buttons that save and
// print a test ticket, the printer's live state, the last ticket's time and the log folder. It
// shows what it is handed and says what the operator asked for; files and the printer are
// someone else's.
#pragma once

#include <QGroupBox>
#include <QVariantMap>

class QCheckBox;
class QComboBox;
class QDateTime;
class QLabel;
class QLineEdit;
class QPushButton;
class PrinterSettings;

class PrinterPanelWidget : public QGroupBox
{
    Q_OBJECT

public:
    explicit PrinterPanelWidget(QWidget *parent = nullptr);

    // The fields from the settings in force, and the fields of their kind shown.
    void setSettings(const PrinterSettings &settings);
    // The fields as the operator left them, by key (see PrinterSettings::panelValues).
    QVariantMap values() const;

    // The queue list: asked for (unless an answer is awaited already), listed, or not answered.
    void showQueuesAsked(bool answerAwaited);
    void showQueues(const QStringList &names);
    void showQueuesNotAnswered();
    void showPorts(const QStringList &names);

    void showResult(const QString &text);
    void showState(const QString &text);
    void showLastTicket(const QDateTime &when);
    void setLogFolder(const QString &folder);

signals:
    void saveRequested(QVariantMap panel);
    void testPrintRequested(QVariantMap panel);
    void refreshRequested();
    // The operator chose the folder the support bundle goes into.
    void supportBundleRequested(QString folder);

private:
    void showKindFields();
    void openLogFolder();
    void chooseSupportBundleFolder();

    QComboBox *m_kind = nullptr;
    QLabel *m_queueLabel = nullptr;
    QComboBox *m_queue = nullptr;
    QPushButton *m_refreshQueues = nullptr;
    QLabel *m_queueNote = nullptr; // while the spooler has not answered the list
    QLabel *m_portLabel = nullptr;
    QComboBox *m_port = nullptr;
    QPushButton *m_refreshPorts = nullptr;
    QLabel *m_widthLabel = nullptr;
    QComboBox *m_width = nullptr;
    QLabel *m_marginsLabel = nullptr;
    QLineEdit *m_left = nullptr;
    QLineEdit *m_right = nullptr;
    QLabel *m_rowsLabel = nullptr;
    QLineEdit *m_top = nullptr;
    QLineEdit *m_bottom = nullptr;
    QCheckBox *m_buffer = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_testPrint = nullptr;
    QLabel *m_result = nullptr;
    QLabel *m_state = nullptr;
    QLabel *m_lastTicket = nullptr;
    QLabel *m_logFolder = nullptr;
    QString m_logFolderPath;
    QPushButton *m_openLogFolder = nullptr;
    QPushButton *m_supportBundle = nullptr;
};
