#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <memory>

#include <quazip.h>
#include <quazipfile.h>

class QIODevice;

// Packs a queue of files into one new zip archive, entry by entry, on the
// thread that calls start(); ready() is emitted before start() returns.
//
// Archives are named archive<i>.zip (the first free i from 1) inside a
// folder of the temporary folder that only this user may enter; each name
// is taken by creating the file exclusively. The packer never deletes an
// archive: its owner does when it is done with it.
class AsyncZipTool : public QObject
{
    Q_OBJECT

public:
    explicit AsyncZipTool(QObject *parent = nullptr);
    ~AsyncZipTool() override;

    // The codec of the entry names (no Unicode flag is written); false and
    // no change when no codec has that name. IBM866 at construction.
    bool setFileNameCodec(const char *codecName);

    // The queue: {entry name inside the archive, path of the source file}.
    QList<QPair<QString, QString>> files;

    void start();
    // The full path of the archive chosen by the last start().
    QString archiveName() const { return m_archiveName; }

    // The folder the archives go to: "NorvaneMailClient-<uid>" in the
    // temporary folder unless set, created with mode 0700. Before start().
    void setArchiveDir(const QString &dir) { m_archiveDir = dir; }
    QString archiveDir() const;
    static QString defaultArchiveDir();
    // Makes dir a folder that only this user may enter: created with mode
    // 0700, or, when it exists, a real folder (not a link) of this user whose
    // mode is then narrowed to 0700. False (logged) otherwise.
    static bool makePrivateFolder(const QString &dir);

public slots:
    void cancel();
    void onReadyRead();

signals:
    // true when the run failed.
    void ready(bool failed);

protected:
    // Opens an entry's source for reading; a source that cannot be opened
    // gives an empty entry. Tests replace it.
    virtual std::unique_ptr<QIODevice> openSource(const QString &path);

private:
    void packNext();
    // Copies the current source into the open entry and closes both; false
    // (after ready(true)) when the source ended early.
    bool copyEntry();
    bool takeArchiveName();
    void fail(const QString &reason);

    QuaZip m_zip;
    QuaZipFile m_zipFile;
    std::unique_ptr<QIODevice> m_source;
    qint64 m_written = 0;
    bool m_cancelled = false;
    QString m_archiveDir;
    QString m_archiveName;
};
