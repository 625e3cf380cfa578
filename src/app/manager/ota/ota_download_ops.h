#pragma once

// The download side of the update manager: the operations the checks and the restore start,
// behind one interface so the checks can be built and tested before the downloads exist.

#include <QCoroTask>
#include <QString>

#include "manager/ota/ota_item.h"

namespace tavrel {

// A download started in this run, under its task id.
struct OtaDownloadTask {
    QString taskId;
    QString url;
    QString fileName;
};

class OtaDownloadOps {
public:
    virtual ~OtaDownloadOps() = default;

    // Deletes the file of the record the item holds. Takes the record's file name before its
    // first wait, so the caller may replace the record right after calling.
    virtual QCoro::Task<> deleteOldFile(OtaItemPtr item) = 0;
    // Whether the record's file is complete and correct.
    virtual QCoro::Task<bool> _checkFile(OTAInfo info) = 0;
    // Checks the item's file; a failing file leaves the item idle with its record.
    virtual QCoro::Task<bool> checkOtaFile(OtaItemPtr item) = 0;
    // Downloads the item's record (the forced-update path).
    virtual QCoro::Task<> _downloadOTA(OtaItemPtr item) = 0;
    // Starts following the download manager's task updates; called once.
    virtual void _initDownloadUpdates() = 0;
    // Stops a running download task.
    virtual QCoro::Task<> cancelDownload(QString taskId) = 0;
};

// Until the downloads exist: every operation logs and does nothing; no file checks out.
class StandInOtaDownloads : public OtaDownloadOps {
public:
    QCoro::Task<> deleteOldFile(OtaItemPtr item) override;
    QCoro::Task<bool> _checkFile(OTAInfo info) override;
    QCoro::Task<bool> checkOtaFile(OtaItemPtr item) override;
    QCoro::Task<> _downloadOTA(OtaItemPtr item) override;
    void _initDownloadUpdates() override;
    QCoro::Task<> cancelDownload(QString taskId) override;
};

}  // namespace tavrel
