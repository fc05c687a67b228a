// Which printer status event goes to the server, and when: the printer's state as one name, sent
// after every subscription and otherwise only when it differs from what this connection last
// carried. A monitor that reports every read (the status module) thus costs the server nothing.
#pragma once

#include <QString>
#include <QStringList>

class PrinterStatusRelay
{
public:
    // The printer reported its status list. Returns the status name to send now, or empty text.
    QString printerStatus(const QStringList &names);
    // A subscription was made on the connection: the state to send now (empty before the printer
    // has reported anything).
    QString subscribed();
    // The connection ended; nothing is kept for the next one but the printer's current state.
    void disconnected();

private:
    QString due();

    QString m_current;  // the printer's state as the server is to know it
    QString m_sent;     // what this connection last carried
    bool m_subscribed = false;
};
