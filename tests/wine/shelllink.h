// Reads a Windows shortcut (.lnk, the shell link binary format) far enough to start what it
// starts: the target path, the arguments, the working folder and the description.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTextCodec>
#include <QtEndian>

struct ShellLink
{
    QString target;
    QString arguments;
    QString workingDirectory;
    QString description;
    QString error;  // empty when the file was read

    // ansiCodePage decodes the target path, which the format stores in the ANSI code page.
    static ShellLink parse(const QByteArray &data, const char *ansiCodePage = "windows-1251")
    {
        ShellLink link;
        Reader in{data};
        enum : quint32 {
            HasTargetIdList = 0x1, HasLinkInfo = 0x2, HasName = 0x4, HasRelativePath = 0x8,
            HasWorkingDir = 0x10, HasArguments = 0x20, HasIconLocation = 0x40, IsUnicode = 0x80
        };
        if (in.u32(0) != 0x4C) {
            link.error = QStringLiteral("not a shell link (header size %1)").arg(in.u32(0));
            return link;
        }
        const quint32 flags = in.u32(20);
        int pos = 0x4C;
        if (flags & HasTargetIdList)
            pos += 2 + in.u16(pos);
        if (flags & HasLinkInfo) {
            const int info = pos;
            const quint32 infoFlags = in.u32(info + 8);
            if (infoFlags & 0x1) {  // VolumeIDAndLocalBasePath
                QTextCodec *codec = QTextCodec::codecForName(ansiCodePage);
                link.target = codec->toUnicode(in.cString(info + int(in.u32(info + 16))))
                    + codec->toUnicode(in.cString(info + int(in.u32(info + 24))));
            }
            pos += int(in.u32(info));
        }
        // The string data follows in this order, each present only with its flag.
        QString *fields[] = {&link.description, nullptr, &link.workingDirectory, &link.arguments, nullptr};
        const quint32 fieldFlags[] = {HasName, HasRelativePath, HasWorkingDir, HasArguments, HasIconLocation};
        for (int i = 0; i < 5; ++i) {
            if (!(flags & fieldFlags[i]))
                continue;
            const int count = in.u16(pos);
            pos += 2;
            const int bytes = (flags & IsUnicode) ? 2 * count : count;
            if (pos + bytes > data.size()) {
                link.error = QStringLiteral("string %1 runs past the end of the file").arg(i);
                return link;
            }
            if (fields[i]) {
                *fields[i] = (flags & IsUnicode)
                    ? QString::fromUtf16(reinterpret_cast<const ushort *>(data.constData() + pos), count)
                    : QString::fromLatin1(data.constData() + pos, count);
                // wine counts the terminating NUL in, Windows does not.
                while (fields[i]->endsWith(QChar(0)))
                    fields[i]->chop(1);
            }
            pos += bytes;
        }
        if (!in.ok)
            link.error = QStringLiteral("the file ends early");
        return link;
    }

private:
    struct Reader
    {
        const QByteArray &data;
        bool ok = true;
        bool has(int pos, int size)
        {
            ok = ok && pos >= 0 && pos + size <= data.size();
            return ok;
        }
        quint16 u16(int pos) { return has(pos, 2) ? qFromLittleEndian<quint16>(data.constData() + pos) : 0; }
        quint32 u32(int pos) { return has(pos, 4) ? qFromLittleEndian<quint32>(data.constData() + pos) : 0; }
        QByteArray cString(int pos)
        {
            if (!has(pos, 1))
                return QByteArray();
            const int end = data.indexOf('\0', pos);
            return data.mid(pos, end < 0 ? -1 : end - pos);
        }
    };
};
