// Status decoders on arbitrary input: spooler status words by printer kind, the serial
// printers' status bytes (each byte given the previous result, as the polls do), the status
// module's 332-byte block, and the raster encoders on a small image of arbitrary dots.
#include "fuzzsupport.h"
#include "printerstatusnames.h"
#include "printervexo.h"
#include "statusblock.h"
#include "vexoraster.h"

#include <QGuiApplication>
#include <QImage>
#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

quint32 le32(const uint8_t *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

void statusWords(const uint8_t *data, size_t size)
{
    if (size < 9)
        return;
    // Every value the enumeration can hold (its range is three bits), the two unnamed ones
    // included, as an unknown kind in a profile would be.
    const auto kind = PrinterType(data[0] & 7);
    const QStringList names = PrinterStatusNames::statusList(kind, le32(data + 1), le32(data + 5));
    static const QSet<QString> known = [] {
        QSet<QString> all;
        for (const auto *table : {&PrinterStatusNames::customTable(), &PrinterStatusNames::standardLevel2Table(),
                                  &PrinterStatusNames::standardLevel6Table()}) {
            for (const StatusBitName &row : *table)
                all.insert(QString::fromLatin1(row.name));
        }
        return all;
    }();
    for (const QString &name : names) {
        if (!known.contains(name))
            FuzzSupport::fail("status name outside the tables");
    }
}

void statusBytes(const uint8_t *data, size_t size)
{
    QStringList status;
    for (size_t i = 0; i < size; ++i) {
        status = PrinterVexo::statusForByte(QByteArray(reinterpret_cast<const char *>(data + i), 1), status);
        if (status.size() > 1)
            FuzzSupport::fail("more than one status for a byte");
    }
    if (PrinterVexo::statusForByte(QByteArray(), status).isEmpty())
        FuzzSupport::fail("no status for a silent port");
}

void statusBlock(const uint8_t *data, size_t size)
{
    uint8_t block[kvr::kBlockSize];
    std::memset(block, 0, sizeof block);
    std::memcpy(block, data, size < sizeof block ? size : sizeof block);
    const uint32_t word = kvr::decodeStatus(block);
    if (word & ~uint32_t(0x7FF))
        FuzzSupport::fail("status word outside the known bits");
    for (int area = 0; area <= kvr::kAreaCount + 1; ++area) {
        const uint32_t length = kvr::areaLength(block, area);
        const uint8_t *begin = kvr::areaData(block, area);
        if (length > kvr::kAreaSize)
            FuzzSupport::fail("area longer than its 104 bytes");
        if (!begin) {
            if (length != 0)
                FuzzSupport::fail("length for an area that does not exist");
            continue;
        }
        if (begin < block || begin + length > block + kvr::kLengthOffset)
            FuzzSupport::fail("area outside the data areas");
    }
}

void raster(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    const int height = 1 + data[0] % 8;
    const int width = 8 * (1 + data[1] % 80);
    QImage image(width, height, QImage::Format_Mono);
    image.fill(0);
    const int bytes = image.bytesPerLine() * height;
    for (int i = 0; i < bytes && size_t(i + 2) < size; ++i)
        image.bits()[i] = data[i + 2];
    const QImage port = VexoRaster::toPortFormat(image);
    if (port.size() != image.size())
        FuzzSupport::fail("port image changes size");
    const QVector<QByteArray> packets = VexoRaster::packets58(image);
    for (const QByteArray &packet : packets) {
        if (packet.size() != PrinterKinds::of(Vexo58).head.packetBytes)
            FuzzSupport::fail("58 mm packet not 72 bytes");
    }
    const QByteArray block = VexoRaster::block80(image.convertToFormat(QImage::Format_RGB32));
    if (block.size() != height * width / 8)
        FuzzSupport::fail("80 mm block not height x width / 8 bytes");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::application<QGuiApplication>(argc, argv);
    FuzzSupport::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the decoder, so each keeps its own share of the corpus.
    const uint8_t *rest = data + 1;
    const size_t restSize = size - 1;
    switch (data[0] % 4) {
    case 0: statusWords(rest, restSize); break;
    case 1: statusBytes(rest, restSize); break;
    case 2: statusBlock(rest, restSize); break;
    default: raster(rest, restSize); break;
    }
    return 0;
}
