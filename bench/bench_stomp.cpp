// STOMP codec costs: building each frame the agent sends, and parsing MESSAGE frames as the
// broker delivers them (text, no line feed after the NUL) with a 2 KB and a 100 KB body.
#include "servermassage.h"
#include "stomp.h"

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

void BM_MakeConnect(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Stomp::makeConnect(QByteArray(), QByteArray()));
}

void BM_MakeSubscribe(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Stomp::makeSubscribe("0", "/device/1/command"));
}

void BM_MakeUnsubscribe(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Stomp::makeUnsubscribe("0", "/device/1/command"));
}

void BM_MakeSend(benchmark::State &state)
{
    // The status event the agent sends on every printer state change.
    const QString body = QStringLiteral("{\n    \"data\": \"PRINTER_STATUS_READY\",\n"
                                        "    \"event\": \"printer_change_status\"\n}\n");
    for (auto _ : state)
        benchmark::DoNotOptimize(Stomp::makeSend("/app/device/1", body));
}

void BM_ParseMessage(benchmark::State &state)
{
    const QString frame = messageFrame(int(state.range(0)));
    for (auto _ : state) {
        const serverMassage message(frame);
        benchmark::DoNotOptimize(message.body.size());
        if (message.command != QLatin1String("MESSAGE")) {
            state.SkipWithError("frame not parsed as MESSAGE");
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

BENCHMARK_MAIN();
