// ticket-preview: renders an HTML ticket as a given printer kind would print it, for people who
// design ticket templates. Raster kinds give a PNG of the very bitmap the serial printer is sent;
// spooler kinds give the PDF page the agent would hand to the spooler.
#include "printerbase.h"
#include "printermanager.h"
#include "printervexo.h"
#include "ticketlayout.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

// Lower-case kind names accepted from --printer or the printerType setting. main() trims and
// lower-cases the given name and looks it up here before it asks PrinterManager for the type, so a
// kind has to be added to this list too before it can be previewed. The help text and the error
// messages are built from the same list.
const QStringList kKinds = {QStringLiteral("vexo58"), QStringLiteral("vexo80"), QStringLiteral("vexo"),
                            QStringLiteral("typical"), QStringLiteral("custom"), QStringLiteral("posterminal")};

// Returns the exit code so that a caller can report and leave in one statement. Code 2 marks a
// command line or settings that cannot be used; the default 1 marks files that cannot be read or
// written and rendering or printing that gave nothing.
int fail(const QString &message, int code = 1)
{
    QTextStream(stderr) << "ticket-preview: " << message << '\n';
    return code;
}

// On a failed open, *error gets the reason and *text keeps its old value. An empty file counts as
// success and gives an empty text.
bool readText(const QString &fileName, QString *text, QString *error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    *text = QString::fromUtf8(bytes.constData(), bytes.size());
    return true;
}

// Decides both the renderer and the output suffix main() insists on. Every type but these two
// takes the spooler path.
bool isRaster(PrinterType kind)
{
    return kind == Vexo58 || kind == Vexo80;
}

int renderRaster(PrinterType kind, const QVariantMap &settings, const QString &html, const QString &css,
                 const QString &output)
{
    const QImage image = PrinterVexo::renderTicket(kind, settings, html, css);
    if (image.isNull())
        return fail(QStringLiteral("the ticket renders to an empty image"));
    // The format is named explicitly, so it does not depend on the spelling of the file's suffix.
    if (!image.save(output, "PNG"))
        return fail(QStringLiteral("cannot write '%1'").arg(output));
    QTextStream(stdout) << output << ": " << image.width() << " x " << image.height() << " dots\n";
    return 0;
}

// The settings are taken by value because they are changed below for this one job.
int renderSpooler(PrinterType kind, QVariantMap settings, const QString &html, const QString &css,
                  const QString &output)
{
    // Deletes itself and the PDF inside when the function returns, so the result has to be copied
    // out before that. It is declared before the printer and therefore outlives it.
    QTemporaryDir folder;
    if (!folder.isValid())
        return fail(QStringLiteral("no temporary folder"));
    // Print to file: the job becomes a PDF in the folder and never reaches a spooler queue.
    settings.insert(QStringLiteral("outputFile"), folder.path());
    // main() has already merged the INI file and the --set values, so this drops a printer name
    // from either source.
    settings.remove(QStringLiteral("printerName"));

    std::unique_ptr<PrinterWrapperInterface> printer(PrinterManager::createPrinter(kind, settings));
    // A borrowed pointer: the unique_ptr keeps ownership. The cast gives null both for a null
    // printer and for one that is not a PrinterBase.
    auto *base = qobject_cast<PrinterBase *>(printer.get());
    if (!base)
        return fail(QStringLiteral("this kind is not printed through the spooler"));
    if (!base->start())
        return fail(QStringLiteral("the printer did not start"));
    base->printTemplate(QVariantMap{{QStringLiteral("htmlText"), html}, {QStringLiteral("styleSheet"), css}});

    // Success is judged by the file the engine reports, read right after printTemplate(), so the
    // job has to be complete when that call returns.
    const QString produced = base->engine().lastOutputFile();
    if (produced.isEmpty() || !QFileInfo::exists(produced))
        return fail(QStringLiteral("nothing was printed"));
    // QFile::copy() refuses to overwrite, so an earlier preview has to go first. If it cannot be
    // removed, the copy fails and that is reported.
    QFile::remove(output);
    if (!QFile::copy(produced, output))
        return fail(QStringLiteral("cannot write '%1'").arg(output));
    QTextStream(stdout) << output << '\n';
    return 0;
}

} // namespace

// Settles settings, kind and output suffix before it reads the ticket, so a wrong command line
// ends before anything is rendered or an existing output is touched.
int main(int argc, char **argv)
{
    // A command-line tool needs no display; the agent's tests render the same way.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The agent's own layout resolution, so this shows what it prints on any display.
    TicketLayout::useLayoutResolution();
    // The platform plugin is chosen in this constructor, so QT_QPA_PLATFORM has to be set before
    // it.
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("ticket-preview"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Renders an HTML ticket as the agent prints it: a PNG of the raster bitmap for vexo58/vexo80,\n"
        "a PDF page for the spooler kinds. Relative image paths resolve against the ticket's folder."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("ticket.html"), QStringLiteral("The ticket's HTML text (UTF-8)."));
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("out.png (raster kinds) or out.pdf (spooler kinds)."));
    const QCommandLineOption printerOption(QStringLiteral("printer"),
        QStringLiteral("Printer kind: %1 (default: the INI file's printerType).").arg(kKinds.join(QStringLiteral(", "))),
        QStringLiteral("kind"));
    const QCommandLineOption iniOption(QStringLiteral("ini"),
        QStringLiteral("Printer settings from the group \"Printer\" of this INI file (and the profile its \"Settings\" names)."),
        QStringLiteral("file"));
    const QCommandLineOption setOption(QStringLiteral("set"),
        QStringLiteral("One printer setting, e.g. topMargin=10 or customHeight=120; wins over the INI file. Repeatable."),
        QStringLiteral("key=value"));
    const QCommandLineOption styleOption(QStringLiteral("style-sheet"),
        QStringLiteral("Default style sheet for the ticket, as the print command's \"styleSheet\"."), QStringLiteral("file"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"), QStringLiteral("Show the printer's debug log."));
    parser.addOptions({printerOption, iniOption, setOption, styleOption, verboseOption});
    // Ends the program itself for --help and for options it cannot parse.
    parser.process(app);
    if (!parser.isSet(verboseOption))
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    const QStringList args = parser.positionalArguments();
    if (args.size() != 2)
        return fail(QStringLiteral("expected a ticket file and an output file; see --help"), 2);
    // Both paths are made absolute before the working folder changes below. Started in /work with
    // "t/a.html out.png", the output stays /work/out.png instead of becoming /work/t/out.png.
    const QString ticketFile = QFileInfo(args.at(0)).absoluteFilePath();
    const QString output = QFileInfo(args.at(1)).absoluteFilePath();

    QVariantMap settings;
    if (parser.isSet(iniOption)) {
        const QString ini = parser.value(iniOption);
        if (!QFileInfo(ini).isReadable())
            return fail(QStringLiteral("cannot read INI file '%1'").arg(ini));
        settings = PrinterManager::readPrinterSettings(ini);
    }
    // Runs after the INI file is read, so these values replace its entries; for a repeated key the
    // last one wins.
    for (const QString &pair : parser.values(setOption)) {
        // Splits at the first '=' only: "a=b=c" sets a to "b=c", and "a=" sets an empty value. No
        // '=' gives -1 and a leading one gives 0; both are refused.
        const int eq = pair.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return fail(QStringLiteral("--set takes key=value, not '%1'").arg(pair), 2);
        settings.insert(pair.left(eq).trimmed(), pair.mid(eq + 1).trimmed());
    }

    // --printer wins over printerType, which may come from the INI file or from --set.
    const QString kindName = (parser.isSet(printerOption) ? parser.value(printerOption)
                                                          : settings.value(QStringLiteral("printerType")).toString())
                                 .trimmed().toLower();
    // From here on the kind travels only as its own argument, so the settings cannot contradict
    // it.
    settings.remove(QStringLiteral("printerType"));
    if (kindName.isEmpty())
        return fail(QStringLiteral("no printer kind: give --printer %1").arg(kKinds.join(QLatin1Char('|'))), 2);
    if (!kKinds.contains(kindName))
        return fail(QStringLiteral("unknown printer kind '%1': use one of %2").arg(kindName, kKinds.join(QStringLiteral(", "))), 2);
    const PrinterType kind = PrinterManager::printerTypeFromString(kindName);

    const QString wanted = isRaster(kind) ? QStringLiteral("png") : QStringLiteral("pdf");
    // The suffix is compared in lower case, so out.PNG passes for a raster kind.
    if (QFileInfo(output).suffix().toLower() != wanted)
        return fail(QStringLiteral("%1 previews are %2 files: name the output *.%3")
                        .arg(kindName, wanted.toUpper(), wanted), 2);

    QString html;
    QString error;
    if (!readText(ticketFile, &html, &error))
        return fail(QStringLiteral("cannot read ticket file '%1': %2").arg(args.at(0), error));
    QString css;
    // Without the option css stays empty. A relative style sheet path still resolves against the
    // folder the tool was started in, because the working folder changes only afterwards.
    if (parser.isSet(styleOption) && !readText(parser.value(styleOption), &css, &error))
        return fail(QStringLiteral("cannot read style sheet '%1': %2").arg(parser.value(styleOption), error));

    // The agent resolves relative image paths against its working folder; here that is the
    // ticket's folder, so a logo next to the ticket shows.
    QDir::setCurrent(QFileInfo(ticketFile).absolutePath());

    return isRaster(kind) ? renderRaster(kind, settings, html, css, output)
                          : renderSpooler(kind, settings, html, css, output);
}
