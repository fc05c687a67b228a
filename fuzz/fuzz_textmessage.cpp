// The whole path of a text message from the server through the session, exactly as the socket
// delivers it: frame buffer, frame parser, the session's step and the command decoder. The
// session is not connected (a server address nobody listens on, time that never moves), so
// nothing it sends leaves the process.
#include "fuzzsupport.h"
#include "printervocabulary.h"
#include "serversession.h"
#include "sessiontimersource.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {
ServerSession *session = nullptr;
int commandsSeen = 0;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::usePrivateConfiguration();
    FuzzSupport::application<QCoreApplication>(argc, argv);
    session = new ServerSession(new ManualTimerSource);
    session->setSettings({{QStringLiteral("serverUrl"), QStringLiteral("127.0.0.1")},
                          {QStringLiteral("serverPort"), QStringLiteral("9")},
                          {QStringLiteral("DevID"), QStringLiteral("1")},
                          {QStringLiteral("useSSL"), false},
                          {QStringLiteral("ping"), false}});
    session->getServerAdres();
    session->getSubPath();
    QObject::connect(session, &ServerSession::commandReceived, [](const ServerCommand &command) {
        ++commandsSeen;
        if (command.printerCommand != PrinterCommand::printTemplate())
            FuzzSupport::fail("a server command other than printtemplate");
        if (command.payload.toMap().size() != 1 || !TicketPayload::hasHtmlText(command.payload))
            FuzzSupport::fail("a ticket payload with other keys than htmlText");
    });
    FuzzSupport::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    session->onTextMessageReceived(text);
    // Whatever the message deferred runs before the next one.
    QCoreApplication::processEvents();

    const int state = int(session->state());
    if (state < int(ServerSession::State::NoConnection) || state > int(ServerSession::State::ConnectionError))
        FuzzSupport::fail("session state out of range");
    return 0;
}
