// Frame builders: each fills a frame on the stack, serialises it and appends the frame terminator.
#include "stomp.h"

namespace {

QByteArray finish(const StompRequestFrame &frame)
{
    // NUL ends the frame; the line feed after it is an end-of-line that STOMP allows between frames.
    QByteArray bytes = frame.toByteArray();
    bytes.append('\0');
    bytes.append('\n');
    return bytes;
}

} // namespace

QByteArray Stomp::makeConnect(const QByteArray &login, const QByteArray &passcode)
{
    StompRequestFrame frame(StompRequestFrame::Connect);
    frame.setHeader("accept-version", "1.1,1.2");
    frame.setHeader("login", login);
    frame.setHeader("passcode", passcode);
    return finish(frame);
}

QByteArray Stomp::makeSend(const QByteArray &destination, const QString &body,
                           const QByteArray &transaction, const StompHeaders &headers)
{
    StompRequestFrame frame(StompRequestFrame::Send);
    frame.setHeaders(headers);
    frame.setHeader("destination", destination);
    frame.setBody(body.toUtf8());
    if (!transaction.isNull())
        frame.setHeader("transaction", transaction);
    return finish(frame);
}

QByteArray Stomp::makeSubscribe(const QByteArray &id, const QByteArray &destination,
                                const StompHeaders &headers)
{
    StompRequestFrame frame(StompRequestFrame::Subscribe);
    frame.setHeaders(headers);
    frame.setHeader("id", id);
    frame.setHeader("destination", destination);
    return finish(frame);
}

QByteArray Stomp::makeUnsubscribe(const QByteArray &id, const QByteArray &destination,
                                  const StompHeaders &headers)
{
    StompRequestFrame frame(StompRequestFrame::Unsubscribe);
    frame.setHeaders(headers);
    frame.setHeader("id", id);
    frame.setHeader("destination", destination);
    return finish(frame);
}
