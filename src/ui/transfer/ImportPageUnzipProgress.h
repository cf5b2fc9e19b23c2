#pragma once

#include <QStringList>
#include <QWizardPage>

#include <memory>

class QIODevice;
class QuaZip;

namespace Ui {
class ImportPageUnzipProgress;
}

// The import wizard's extraction step: unpacks the archive into a new
// private temporary folder, behind a busy indicator.
//
// Every extracted file stays inside that folder: an entry whose name is
// absolute, carries a drive letter or a backslash, climbs out with ".." or
// would land outside the folder, and a symbolic-link entry, fail the whole
// extraction before anything is written. So does an archive whose declared
// sizes together do not fit the free space (less a margin). An entry is
// taken up to its declared size only and dropped when its data is longer or
// its CRC does not match; only the owner's permission bits are applied.
class ImportPageUnzipProgress : public QWizardPage
{
    Q_OBJECT

public:
    explicit ImportPageUnzipProgress(QWidget *parent = nullptr);
    ~ImportPageUnzipProgress() override;

    void setArchivePath(const QString &path) { m_archivePath = path; }
    // Makes a new extraction folder and unpacks the archive into it; a
    // folder whose extraction failed is removed at once.
    bool extract();
    QString extractionDir() const { return m_extractionDir; }
    // The data types after a successful extraction, else the result page.
    int nextId() const override;
    // Every folder extract() made (the wizard removes them when it goes).
    QStringList extractionDirs() const { return m_extractionDirs; }
    // Test seam: the folder in which the extraction folders are made
    // (default: the packer's private folder).
    void setTempParent(const QString &folder) { m_tempParent = folder; }

    static bool extractDir(const QString &archive, const QString &folder, const QString &filter);
    static bool extractFile(QuaZip *zip, const QString &name, const QString &destination);
    // Copies in steps of at most 4096 bytes; fails when more than limit
    // bytes come (limit < 0: no limit).
    static bool copyData(QIODevice *in, QIODevice *out, qint64 limit = -1);
    static bool removeFiles(const QStringList &paths);
    // Whether an entry name may be joined to the extraction folder.
    static bool isSafeEntryName(const QString &name);

    // Space left free beside the extracted files.
    static constexpr qint64 kFreeSpaceMargin = 64 * 1024 * 1024;

private:
    static bool extractArchive(const QString &archive, const QString &folder, const QString &filter);

    std::unique_ptr<Ui::ImportPageUnzipProgress> m_ui;
    QString m_archivePath;
    QString m_extractionDir;
    QStringList m_extractionDirs;
    QString m_tempParent;
    bool m_failed = false;
};
