// Every picture the windows and the editor name is compiled in and loads.
#include "Pictures.h"

#include <QFile>
#include <QPixmap>
#include <QtTest>

// Checks the compiled-in resources through their paths: each listed PNG must decode to a pixmap,
// and the icns file must have a consistent header. Both tests call initPictures() themselves, so
// either can run alone.
class TestPictures : public QObject
{
    Q_OBJECT

private slots:
    void everyPictureLoads();
    void macBundleIconIsShipped();
};

void TestPictures::everyPictureLoads()
{
    initPictures();
    // Called twice: the lookups below must still succeed after a repeated call.
    initPictures();
    // Each literal but the last ends in a space, since adjacent literals are joined; without it
    // two names would fuse into one.
    const QString editor = QStringLiteral(
        "edit-copy edit-cut edit-paste edit-undo edit-redo format-text-bold format-text-italic "
        "format-text-underline format-align-left format-align-center format-align-right format-align-justify "
        "format-ordered-list format-unordered-list insert-hyperlink insert-image grip");
    const QString windows = QStringLiteral(
        "add-book add-new-contact address-book archive attachment checked clear-search clip compose custombox "
        "delete-book delete-contact delete-group delete-permanently delete dialog-question draftsbox edit-contact "
        "envelope-closed envelope-open envelope favorite-off favorite forward icon-read icon-unread "
        "import-contacts importance-1 importance-2 importance-3 importance-head importance-high importance-low "
        "inbox invite-contacts logout mainwindow new-folder new-group next-button norvane-connected-internet "
        "norvane-connected-lan norvane-connected-relay norvane-disconnected outbox person prev-button print "
        "properties refresh reply-all reply save search send-message send-report send sentbox settings spam "
        "spambox trashbox undelete window");
    // Failures are collected, so one run reports every picture that is absent or does not decode.
    QStringList missing;
    for (const QString &name : editor.split(' '))
        if (QPixmap(QStringLiteral(":/images/%1.png").arg(name)).isNull())
            missing << name;
    for (const QString &name : windows.split(' '))
        if (QPixmap(QStringLiteral(":/res/images/%1.png").arg(name)).isNull())
            missing << name;
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(' ')));
}

// The macOS bundle icon beside the pictures: an icns container ("icns",
// its own length, then icon elements) holding the window picture.
void TestPictures::macBundleIconIsShipped()
{
    initPictures();
    QFile icon(QStringLiteral(":/res/images/window.icns"));
    QVERIFY(icon.open(QIODevice::ReadOnly));
    const QByteArray bytes = icon.readAll();
    // The 8-byte file header and an 8-byte element header make 16, so some picture data must
    // follow; this also keeps at(4) to at(7) in range.
    QVERIFY(bytes.size() > 16);
    QCOMPARE(bytes.left(4), QByteArray("icns"));
    // Big-endian: bytes 00 00 12 34 give 0x1234, 4660. Without uchar, a byte from 0x80 up could
    // sign-extend and spoil the higher bits.
    const quint32 length = quint32(uchar(bytes.at(4))) << 24 | quint32(uchar(bytes.at(5))) << 16
        | quint32(uchar(bytes.at(6))) << 8 | quint32(uchar(bytes.at(7)));
    // The stored length counts the header too, so a truncated or padded file fails.
    QCOMPARE(length, quint32(bytes.size()));
}

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
