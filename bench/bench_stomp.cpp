// STOMP codec costs: building each frame the agent sends, and parsing MESSAGE frames as the
// broker delivers them (text, no line feed after the NUL) with a 2 KB and a 100 KB body.
#include "servermassage.h"
#include "stomp.h"

#include "checkedrun.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

QString messageFrame(int bodyBytes)
{
    // A print event whose template text fills the body up to the wanted size.
    const QString head = QStringLiteral("{\"event\":\"print\",\"data\":{\"ticketTemplate\":{\"patternRu\":\"");
    const QString tail = QStringLiteral("\"}}}");
    QString filler;
    const QString line = QStringLiteral("<p align=\\\"center\\\">Line of ticket text</p>");
    while (head.size() + filler.size() + tail.size() < bodyBytes)
        filler += line;
    const QString body = (head + filler).left(bodyBytes - tail.size()) + tail;
    return QStringLiteral("MESSAGE\ndestination:/device/1/command\nsubscription:0\nmessage-id:1\n"
                          "content-length:%1\n\n")
               .arg(body.size())
        + body + QChar(u'\0');
}

// The frame a builder made: its command line, the header it must carry and the NUL and line feed
// that end every frame the agent sends.
void checkFrame(benchmark::State &state, const QByteArray &frame, const QByteArray &command, const QByteArray &header)
{
    if (!frame.startsWith(command + '\n') || !frame.contains('\n' + header + '\n') || !frame.endsWith(QByteArray("\0\n", 2)))
        state.SkipWithError(("not a " + command + " frame with " + header).constData());
}

void BM_MakeConnect(benchmark::State &state)
{
    QByteArray frame;
    for (auto _ : state) {
        frame = Stomp::makeConnect(QByteArray(), QByteArray());
        benchmark::DoNotOptimize(frame.constData());
    }
    checkFrame(state, frame, "CONNECT", "accept-version:1.1,1.2");
}

void BM_MakeSubscribe(benchmark::State &state)
{
    QByteArray frame;
    for (auto _ : state) {
        frame = Stomp::makeSubscribe("0", "/device/1/command");
        benchmark::DoNotOptimize(frame.constData());
    }
    checkFrame(state, frame, "SUBSCRIBE", "destination:/device/1/command");
}

void BM_MakeUnsubscribe(benchmark::State &state)
{
    QByteArray frame;
    for (auto _ : state) {
        frame = Stomp::makeUnsubscribe("0", "/device/1/command");
        benchmark::DoNotOptimize(frame.constData());
    }
    checkFrame(state, frame, "UNSUBSCRIBE", "id:0");
}

void BM_MakeSend(benchmark::State &state)
{
    // The status event the agent sends on every printer state change.
    const QString body = QStringLiteral("{\n    \"data\": \"PRINTER_STATUS_READY\",\n"
                                        "    \"event\": \"printer_change_status\"\n}\n");
    QByteArray frame;
    for (auto _ : state) {
        frame = Stomp::makeSend("/app/device/1", body);
        benchmark::DoNotOptimize(frame.constData());
    }
    checkFrame(state, frame, "SEND", "destination:/app/device/1");
    if (!frame.contains("\n\n" + body.toUtf8()))
        state.SkipWithError("the SEND frame does not carry the status event as its body");
}

void BM_ParseMessage(benchmark::State &state)
{
    const QString frame = messageFrame(int(state.range(0)));
    const int bodyChars = int(state.range(0));
    for (auto _ : state) {
        const serverMassage message(frame);
        benchmark::DoNotOptimize(message.body.size());
        if (message.command != QLatin1String("MESSAGE") || message.body.size() != bodyChars
            || !message.body.startsWith(QLatin1Char('{')) || !message.body.endsWith(QLatin1Char('}'))) {
            state.SkipWithError("frame not parsed as MESSAGE with its whole body");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * frame.size());
}

} // namespace

BENCHMARK(BM_MakeConnect);
BENCHMARK(BM_MakeSubscribe);
BENCHMARK(BM_MakeUnsubscribe);
BENCHMARK(BM_MakeSend);
BENCHMARK(BM_ParseMessage)->Arg(2 * 1024)->Arg(100 * 1024);

int main(int argc, char **argv)
{
    return BenchCheck::runChecked(argc, argv);
}
