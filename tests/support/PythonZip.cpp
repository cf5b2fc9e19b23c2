#include "PythonZip.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

namespace PythonZip {

namespace {

// Reads one archive per line of input (its path as a JSON string) and
// answers each with one line: the list of entries, or null when the archive
// cannot be read or a CRC does not match.
const char script[] = R"(
import base64, json, sys, zipfile

def entries(path):
    with zipfile.ZipFile(path) as z:
        if z.testzip() is not None:
            return None
        out = []
        for info in z.infolist():
            raw = info.filename.encode('utf-8' if info.flag_bits & 0x800 else 'cp437')
            out.append({'name': base64.b64encode(raw).decode(), 'flags': info.flag_bits,
                        'compress': info.compress_type,
                        'content': base64.b64encode(z.read(info)).decode()})
        return out

for line in sys.stdin:
    try:
        answer = entries(json.loads(line))
    except Exception:
        answer = None
    print(json.dumps(answer), flush=True)
)";

// One reader for the whole test run: starting Python costs more than most
// archives take to read, and a loaded machine makes it dearer still.
QProcess *reader = nullptr;

void stopReader()
{
    if (!reader)
        return;
    reader->closeWriteChannel();
    if (!reader->waitForFinished(10000))
        reader->kill();
    delete reader;
    reader = nullptr;
}

QByteArray askReader(QProcess *process, const QString &path)
{
    process->write(QJsonDocument(QJsonArray { path }).toJson(QJsonDocument::Compact).mid(1).chopped(1) + '\n');
    QElapsedTimer waited;
    waited.start();
    while (!process->canReadLine() && process->state() == QProcess::Running && waited.elapsed() < 120000)
        process->waitForReadyRead(1000);
    return process->canReadLine() ? process->readLine() : QByteArray();
}

QByteArray answerFor(const QString &path)
{
    // The shared reader belongs to the main thread; elsewhere a reader of
    // its own reads the one archive.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        QProcess own;
        own.start(QStringLiteral("python3"), { QStringLiteral("-c"), QString::fromLatin1(script) });
        if (!own.waitForStarted(30000))
            return QByteArray();
        const QByteArray answer = askReader(&own, path);
        own.closeWriteChannel();
        own.waitForFinished(10000);
        return answer;
    }
    if (!reader || reader->state() != QProcess::Running) {
        if (!reader)
            qAddPostRoutine(stopReader);
        delete reader;
        reader = new QProcess;
        reader->start(QStringLiteral("python3"), { QStringLiteral("-c"), QString::fromLatin1(script) });
        if (!reader->waitForStarted(30000))
            return QByteArray();
    }
    return askReader(reader, path);
}

} // namespace

QList<Entry> read(const QString &path, bool *ok)
{
    const QJsonDocument answer = QJsonDocument::fromJson(answerFor(path));
    QList<Entry> entries;
    if (!answer.isArray()) {
        if (ok)
            *ok = false;
        return entries;
    }
    const QJsonArray list = answer.array();
    for (const QJsonValue &value : list) {
        const QJsonObject object = value.toObject();
        Entry entry;
        entry.rawName = QByteArray::fromBase64(object.value(QStringLiteral("name")).toString().toLatin1());
        entry.flags = object.value(QStringLiteral("flags")).toInt();
        entry.compressType = object.value(QStringLiteral("compress")).toInt();
        entry.content = QByteArray::fromBase64(object.value(QStringLiteral("content")).toString().toLatin1());
        entries.append(entry);
    }
    if (ok)
        *ok = true;
    return entries;
}

} // namespace PythonZip
