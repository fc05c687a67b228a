// Proof that the ThreadSanitizer stage can still fail: a slot on a worker thread, connected the
// way the printer thread's commands are, writes a member that the main thread reads with no
// synchronisation at all. Run with the same options and QtCore as the ThreadSanitizer suite, it
// must be reported; CTest passes this test only when the report names the slot.
#include <QCoreApplication>
#include <QThread>
#include <QVariant>
#include <QtTest>

class CanaryWorker : public QObject
{
    Q_OBJECT
public slots:
    void executeCommand(QString command, QVariant data)
    {
        // The unsynchronised write under test.
        m_lastLength = command.size() + data.toString().size();
    }

public:
    int m_lastLength = 0;
};

class CanarySender : public QObject
{
    Q_OBJECT
signals:
    void executeCommand(QString command, QVariant data);
};

class TestTsanCanary : public QObject
{
    Q_OBJECT
private slots:
    void racyMemberIsReported()
    {
        QThread thread;
        CanaryWorker worker;
        worker.moveToThread(&thread);
        CanarySender sender;
        connect(&sender, &CanarySender::executeCommand, &worker, &CanaryWorker::executeCommand,
                Qt::QueuedConnection);
        thread.start();

        long seen = 0;
        for (int i = 0; i < 2000; ++i) {
            emit sender.executeCommand(QStringLiteral("printTemplate"), QString(i % 7, QLatin1Char('x')));
            seen += worker.m_lastLength; // the unsynchronised read under test
            if (i % 100 == 0)
                QThread::usleep(200);
        }
        thread.quit();
        QVERIFY(thread.wait(10000));
        qDebug() << "lengths seen" << seen;
    }
};

QTEST_GUILESS_MAIN(TestTsanCanary)
#include "tst_tsancanary.moc"
