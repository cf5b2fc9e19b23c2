#include "PythonZip.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace PythonZip {

QList<Entry> read(const QString &path, bool *ok)
{
    static const char script[] = R"(
import base64, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    if z.testzip() is not None:
        sys.exit(3)
    out = []
    for info in z.infolist():
        raw = info.filename.encode('utf-8' if info.flag_bits & 0x800 else 'cp437')
        out.append({'name': base64.b64encode(raw).decode(), 'flags': info.flag_bits,
                    'compress': info.compress_type,
                    'content': base64.b64encode(z.read(info)).decode()})
    print(json.dumps(out))
)";
    QProcess python;
    python.start(QStringLiteral("python3"), { QStringLiteral("-c"), QString::fromLatin1(script), path });
    const bool finished = python.waitForFinished(60000);
    QList<Entry> entries;
    if (!finished || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        if (ok)
            *ok = false;
        return entries;
    }
    const QJsonArray list = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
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
