// The message page's network access: remote requests refused while remote
// content is blocked, stored files served decrypted: a message's page its own
// parts only, an editor's page the store and the temporary folders; everything
// else through the normal stack.
#include "CryptFileDevice.h"
#include "FakeAdminService.h"
#include "NetworkAccessManager.h"
#include "PasswordHolder.h"
#include "TestEnv.h"
#include "Utils.h"

#include <QDir>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Gives the same bytes for the same size, so a body can be compared exactly. The i * 7 part alone
// would repeat after 256 bytes; i / 251 shifts it, so byte 0 is 0 but byte 256 is (1792 + 1) &
// 0xff = 1. Swapped or repeated blocks therefore show up.
QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Writes the bytes unencrypted and creates missing folders first. Returns false when the file
// can't be opened or is written short, and has closed the file by the time it returns.
bool writePlain(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The reply's body once it has finished (with the event loop run until then).
QByteArray finishedBody(QNetworkReply *reply)
{
    // A reply that has already finished doesn't emit the signal again, so waiting for it would
    // cost the full 5 seconds. After a timeout the caller gets whatever has arrived. Reading
    // consumes the body: a second call returns nothing.
    if (!reply->isFinished())
        QSignalSpy(reply, &QNetworkReply::finished).wait(5000);
    return reply->readAll();
}

} // namespace

class TestNetworkAccessManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void blockedRemoteRequestIsRefused_data();
    void blockedRemoteRequestIsRefused();
    void threeBlockedImagesEmitThreeSignals();
    void notBlockedGoesToTheNetwork();
    void storedAttachmentComesBackDecrypted();
    void messagePageServesItsOwnPartsOnly_data();
    void messagePageServesItsOwnPartsOnly();
    void plainFileInAServedFolder_data();
    void plainFileInAServedFolder();
    void fileOutsideTheServedFoldersIsRefused_data();
    void fileOutsideTheServedFoldersIsRefused();
    void missingLocalFileGoesToTheBaseClass();
    void fileTheUserChoseIsServedAsItIs();

private:
    // Replaced for each row by init(), so its connection and request counts belong to the current
    // row alone.
    std::unique_ptr<FakeAdminService> m_server;
};

void TestNetworkAccessManager::initTestCase()
{
    // The temporary folders spelled out in the tests begin with this same name; keep them in step.
    QCoreApplication::setApplicationName(QStringLiteral("NorvaneMailClient"));
}

void TestNetworkAccessManager::init()
{
    // A plain HTTP peer that counts every connection made to it.
    m_server = std::make_unique<FakeAdminService>();
    m_server->setPlain(true);
    QVERIFY(m_server->start());
}

// The password holder is shared by the whole process, so a password set in one row would carry
// over into the next if it were not emptied here.
void TestNetworkAccessManager::cleanup()
{
    m_server.reset();
    PasswordHolder::instance()->setPassword(QByteArray());
}

// The rows vary scheme, ending, letter case and query, since the refusal must not depend on the
// address looking like an image.
void TestNetworkAccessManager::blockedRemoteRequestIsRefused_data()
{
    QTest::addColumn<QString>("url"); // %1 is the peer's host and port
    QTest::newRow("http image") << "http://%1/image.png";
    // The peer speaks plain HTTP, so a TLS attempt could never become a request. That is why the
    // test counts connections.
    QTest::newRow("https image with an upper-case ending") << "https://%1/IMAGE.PNG";
    QTest::newRow("ftp image") << "ftp://%1/image.gif";
    QTest::newRow("style sheet") << "http://%1/style.css";
    QTest::newRow("no ending") << "https://%1/pixel";
    QTest::newRow("image with a query") << "http://%1/image.jpg?w=1";
    QTest::newRow("tracker with a query") << "http://%1/open?id=42";
    QTest::newRow("upper-case scheme") << "HTTP://%1/image.png";
}

void TestNetworkAccessManager::blockedRemoteRequestIsRefused()
{
    QFETCH(QString, url);
    NetworkAccessManager manager;
    manager.setRemoteContentBlocked(true);
    QSignalSpy blocked(&manager, &NetworkAccessManager::contentBlocked);

    // The inner arg() puts the port into the address and the outer one puts that address into the
    // row's URL. The caller owns the reply, which is declared after the manager and so is deleted
    // before it.
    std::unique_ptr<QNetworkReply> reply(
        manager.get(QNetworkRequest(QUrl(url.arg(QStringLiteral("127.0.0.1:%1").arg(m_server->port()))))));
    // Already counted here, before the event loop runs: the signal has to come from within get().
    QCOMPARE(blocked.count(), 1);
    QVERIFY(finishedBody(reply.get()).isEmpty());
    QVERIFY(reply->error() != QNetworkReply::NoError);
    // Leaves time for a late connection or a repeated signal, which is why the signal count is
    // compared once more below.
    QTest::qWait(50);
    QCOMPARE(m_server->connectionCount(), 0);
    QCOMPARE(blocked.count(), 1);
}

void TestNetworkAccessManager::threeBlockedImagesEmitThreeSignals()
{
    NetworkAccessManager manager;
    manager.setRemoteContentBlocked(true);
    QSignalSpy blocked(&manager, &NetworkAccessManager::contentBlocked);
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(m_server->port());
    std::vector<std::unique_ptr<QNetworkReply>> replies;
    // "a.png" is asked for twice on purpose: the signal counts requests, not different addresses.
    for (const char *name : { "a.png", "b.png", "a.png" })
        replies.emplace_back(manager.get(QNetworkRequest(QUrl(base + QLatin1String(name)))));
    for (auto &reply : replies)
        finishedBody(reply.get());
    QCOMPARE(blocked.count(), 3);
    QCOMPARE(m_server->connectionCount(), 0);
}

void TestNetworkAccessManager::notBlockedGoesToTheNetwork()
{
    m_server->answer("GET", "/image.png", { FakeAdminService::Answer::text("png bytes") });
    m_server->answer("GET", "/style.css", { FakeAdminService::Answer::text("p {}") });
    NetworkAccessManager manager;
    QSignalSpy blocked(&manager, &NetworkAccessManager::contentBlocked);
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(m_server->port());

    std::unique_ptr<QNetworkReply> image(manager.get(QNetworkRequest(QUrl(base + QStringLiteral("image.png")))));
    QCOMPARE(finishedBody(image.get()), QByteArray("png bytes"));
    // Switching the block on and off again must leave no trace. The first request has already
    // shown that a new manager doesn't block.
    manager.setRemoteContentBlocked(true);
    manager.setRemoteContentBlocked(false);
    std::unique_ptr<QNetworkReply> style(manager.get(QNetworkRequest(QUrl(base + QStringLiteral("style.css")))));
    QCOMPARE(finishedBody(style.get()), QByteArray("p {}"));
    QCOMPARE(m_server->requestCount(), 2);
    QCOMPARE(blocked.count(), 0);
}

void TestNetworkAccessManager::storedAttachmentComesBackDecrypted()
{
    PasswordHolder *holder = PasswordHolder::instance();
    // The password is set before the key material is read from the holder for writing the file,
    // and it stays set while the manager decrypts.
    holder->setPassword("application password");
    // 70001 bytes is 4465 more than 64 KiB and an odd number, so the content neither fits into one
    // 64 KiB buffer nor ends on an even block boundary.
    const QByteArray plain = pattern(70001);
    const QString path = Utils::newStorageFilePath();
    {
        CryptFileDevice device(path, holder->password(), holder->salt());
        QVERIFY(device.open(QIODevice::WriteOnly));
        QCOMPARE(device.write(plain), qint64(plain.size()));
        device.close();
    }
    QFile onDisk(path);
    QVERIFY(onDisk.open(QIODevice::ReadOnly));
    // Makes sure that the file on disk really is encrypted. If it were stored as plain text, a
    // manager that passed it on unchanged would pass the test as well.
    QVERIFY(!onDisk.readAll().contains(plain.left(64)));

    NetworkAccessManager manager;
    // Blocking concerns remote addresses; the stored file must still come through without a
    // contentBlocked signal.
    manager.setRemoteContentBlocked(true);
    manager.setMessageFiles({ path });
    QSignalSpy blocked(&manager, &NetworkAccessManager::contentBlocked);
    QStringList events;
    QList<QPair<qint64, qint64>> progress;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl::fromLocalFile(path))));
    connect(reply.get(), &QNetworkReply::metaDataChanged, this, [&] { events << "metaDataChanged"; });
    connect(reply.get(), &QNetworkReply::readyRead, this, [&] { events << "readyRead"; });
    connect(reply.get(), &QNetworkReply::finished, this, [&] { events << "finished"; });
    connect(reply.get(), &QNetworkReply::downloadProgress, this, [&](qint64 received, qint64 total) {
        progress.append({ received, total });
    });
    QVERIFY2(events.isEmpty(), "a signal came before get() returned");

    QTRY_VERIFY(reply->isFinished());
    // Comparing the whole list demands each signal once and in this order. One emitted inside
    // get() would be missing here, because nothing was connected yet.
    QCOMPARE(events, QStringList({ "metaDataChanged", "readyRead", "finished" }));
    // The length announced is that of the decrypted content, not the size of the file on disk.
    QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), qint64(plain.size()));
    QVERIFY(reply->header(QNetworkRequest::LastModifiedHeader).toDateTime().isValid());
    // The whole body has to be readable once the reply has finished, before anything is read from
    // it.
    QCOMPARE(reply->bytesAvailable(), qint64(plain.size()));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), plain);
    QCOMPARE(reply->bytesAvailable(), qint64(0));
    QTRY_VERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), qMakePair(qint64(plain.size()), qint64(plain.size())));
    QCOMPARE(blocked.count(), 0);
}

void TestNetworkAccessManager::messagePageServesItsOwnPartsOnly_data()
{
    QTest::addColumn<QStringList>("named"); // setMessageFiles calls, in order; "-" for none
    QTest::addColumn<QString>("requested");
    QTest::addColumn<bool>("served");

    QTest::newRow("the shown message's own picture") << QStringList { "own" } << "own" << true;
    QTest::newRow("another message's stored picture is refused") << QStringList { "own" } << "other" << false;
    // Here setMessageFiles() is not called at all, while the next row calls it with an empty list.
    // Both must serve nothing.
    QTest::newRow("no message shown yet: no stored file") << QStringList {} << "own" << false;
    QTest::newRow("an empty list serves nothing") << QStringList { "-" } << "own" << false;
    // The calls are made in the order of the list, so "own" is allowed first and then displaced by
    // "other": a new list replaces the old one and isn't added to it.
    QTest::newRow("the next message's files replace the last one's")
        << QStringList { "own", "other" } << "own" << false;
    QTest::newRow("a decrypted copy in the temporary folder is refused")
        << QStringList { "own" } << "temporary" << false;
    QTest::newRow("a part named through a link and dot-dot is the same file")
        << QStringList { "own-linked" } << "own" << true;
}

void TestNetworkAccessManager::messagePageServesItsOwnPartsOnly()
{
    QFETCH(QStringList, named);
    QFETCH(QString, requested);
    QFETCH(bool, served);

    PasswordHolder *holder = PasswordHolder::instance();
    holder->setPassword("application password");
    QHash<QString, QString> paths;
    // Both files are encrypted with the same password and differ in content, so the body tells
    // which one was served and a refusal can't be put down to a failed decryption.
    for (const char *kind : { "own", "other" }) {
        const QString path = Utils::newStorageFilePath();
        CryptFileDevice device(path, holder->password(), holder->salt());
        QVERIFY(device.open(QIODevice::WriteOnly));
        QVERIFY(device.write(QByteArray("picture of ") + QByteArray(kind)) > 0);
        device.close();
        paths.insert(kind, path);
    }
    // A plain file in a folder that an editor's page may read, as plainFileInAServedFolder shows.
    // For a message's page it has to be refused.
    paths.insert("temporary",
        QDir::temp().filePath(QStringLiteral("NorvaneMailClient/inline/%1/photo.jpg").arg(Utils::newUuid())));
    QVERIFY(writePlain(paths.value("temporary"), "picture of temporary"));
    // The store's files folder reached by another way: a link beside it and "..".
    const QString linked = TestEnv::freshDir(QStringLiteral("linked")) + QStringLiteral("/files");
    QVERIFY(QFile::link(QDir(Utils::filesDir()).absolutePath(), linked));
    // Names the own file as <linked>/files/x/../<own>, while the request uses its direct path. The
    // two match only if links and dot-dot are resolved before comparing. The folder x is created
    // through the link so that the path can be followed on disk.
    paths.insert(
        "own-linked", linked + QStringLiteral("/x/../") + QDir(Utils::filesDir()).relativeFilePath(paths.value("own")));
    QDir(linked).mkpath(QStringLiteral("x"));
    paths.insert("-", QString());

    NetworkAccessManager manager;
    for (const QString &kind : named)
        manager.setMessageFiles(kind == "-" ? QStringList() : QStringList { paths.value(kind) });
    const QUrl url = QUrl::fromLocalFile(paths.value(requested));
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    const QByteArray body = finishedBody(reply.get());
    // The image actions of the page read through the same decision.
    const std::unique_ptr<QIODevice> device(manager.openServedFile(url));
    if (served) {
        QCOMPARE(body, QByteArray("picture of ") + requested.toLatin1());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QVERIFY(device);
        QCOMPARE(device->readAll(), body);
    } else {
        QVERIFY(body.isEmpty());
        QVERIFY(reply->error() != QNetworkReply::NoError);
        // A refusal by openServedFile() is a null pointer, not a device that fails on reading.
        QVERIFY(!device);
    }
}

void TestNetworkAccessManager::plainFileInAServedFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("store, no application password") << "store" << QByteArray();
    // The file is plain although a password is set by the time it is read, so it has to be
    // recognised as not encrypted and passed on unchanged.
    QTest::newRow("store, written before the password was set") << "store" << QByteArray("later password");
    QTest::newRow("temporary attachments folder") << "attachments" << QByteArray();
    QTest::newRow("temporary inline-image folder") << "inline" << QByteArray();
}

void TestNetworkAccessManager::plainFileInAServedFolder()
{
    QFETCH(QString, folder);
    QFETCH(QByteArray, password);
    const QByteArray content = pattern(5000);
    QString path;
    if (folder == QLatin1String("store"))
        path = Utils::newStorageFilePath();
    else
        path = QDir::temp().filePath(QStringLiteral("NorvaneMailClient/%1/%2/photo.jpg").arg(folder, Utils::newUuid()));
    QVERIFY(writePlain(path, content));
    // Set after the file was written; writePlain() doesn't encrypt in any case.
    PasswordHolder::instance()->setPassword(password);

    // An editor of the user's own text: any file of the served folders.
    NetworkAccessManager manager;
    // No message files are named here, so this switch alone has to open the store and the two
    // temporary folders.
    manager.setFileStoreServed(true);
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl::fromLocalFile(path))));
    QCOMPARE(finishedBody(reply.get()), content);
    QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), qint64(content.size()));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
}

void TestNetworkAccessManager::fileOutsideTheServedFoldersIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a file in HOME") << "home";
    // The link's own path lies inside the store and its target outside, so the decision has to be
    // made on the target.
    QTest::newRow("a link in the store to a file in HOME") << "link";
    QTest::newRow("dot-dot out of the store") << "dotdot";
    QTest::newRow("the temporary folder above the served ones") << "temp";
}

void TestNetworkAccessManager::fileOutsideTheServedFoldersIsRefused()
{
    QFETCH(QString, kind);
    const QString secret = QDir(TestEnv::freshDir(QStringLiteral("home"))).filePath(QStringLiteral("secret.txt"));
    QVERIFY(writePlain(secret, "private notes"));
    QString path = secret;
    if (kind == QLatin1String("link")) {
        path = Utils::newStorageFilePath();
        QVERIFY(QFile::link(secret, path));
    } else if (kind == QLatin1String("dotdot")) {
        // Starts with the store's folder and climbs out of it by relative steps, so a mere
        // comparison of the path's beginning would take it for a stored file.
        path = Utils::filesDir() + QDir(Utils::filesDir()).relativeFilePath(secret);
        QVERIFY(path.contains(QLatin1String("/../")));
    } else if (kind == QLatin1String("temp")) {
        path = QDir::temp().filePath(QStringLiteral("NorvaneMailClient/notes.txt"));
        QVERIFY(writePlain(path, "private notes"));
    }
    // A missing file goes to the base class and ends in an error too, so without this check a row
    // could pass without any refusal.
    QVERIFY(QFileInfo::exists(path));

    // Not even an editor's page, which gets every file of the store, nor a
    // message page that names the file as its own.
    NetworkAccessManager manager;
    manager.setFileStoreServed(true);
    manager.setMessageFiles({ path });
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl::fromLocalFile(path))));
    QVERIFY(finishedBody(reply.get()).isEmpty());
    QVERIFY(reply->error() != QNetworkReply::NoError);
    // Tells the refusal from an ordinary failure: the reply for a missing file carries the
    // requested URL, this one carries none.
    QVERIFY(reply->url().isEmpty());
    QVERIFY(!std::unique_ptr<QIODevice>(manager.openServedFile(QUrl::fromLocalFile(path))));
}

void TestNetworkAccessManager::fileTheUserChoseIsServedAsItIs()
{
    const QString folder = TestEnv::freshDir(QStringLiteral("pictures"));
    const QString chosen = QDir(folder).filePath(QStringLiteral("logo.png"));
    const QString other = QDir(folder).filePath(QStringLiteral("other.png"));
    QVERIFY(writePlain(chosen, "chosen picture"));
    QVERIFY(writePlain(other, "other picture"));

    NetworkAccessManager manager;
    // The path is given with a detour, as pictures/../pictures/logo.png, and requested without it,
    // so the permission must hold for the file and not for the spelling. Neither the store nor
    // message files are enabled, so it is the sole ground for serving the file.
    manager.allowLocalFile(
        folder + QStringLiteral("/../") + QFileInfo(folder).fileName() + QStringLiteral("/logo.png"));
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl::fromLocalFile(chosen))));
    QCOMPARE(finishedBody(reply.get()), QByteArray("chosen picture"));
    // Only that file: its neighbour stays refused.
    std::unique_ptr<QNetworkReply> refused(manager.get(QNetworkRequest(QUrl::fromLocalFile(other))));
    QVERIFY(finishedBody(refused.get()).isEmpty());
    QVERIFY(refused->error() != QNetworkReply::NoError);
}

void TestNetworkAccessManager::missingLocalFileGoesToTheBaseClass()
{
    // The folders a and b are not created by the test, so there is no file to decide about. The
    // reply must be the base class's own, with the requested URL and its not-found error, even
    // though nothing has been allowed on this manager.
    const QUrl url = QUrl::fromLocalFile(Utils::filesDir() + QStringLiteral("a/b/missing"));
    NetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    QVERIFY(finishedBody(reply.get()).isEmpty());
    QCOMPARE(reply->url(), url);
    QCOMPARE(reply->error(), QNetworkReply::ContentNotFoundError);
}

QTEST_GUILESS_MAIN(TestNetworkAccessManager)
#include "tst_networkaccessmanager.moc"
