#pragma once

// The download side of the update manager: the operations the checks, the restore and the
// buttons start, behind one interface so the checks can be tested with a fake.

#include <QCoroTask>
#include <QString>
#include <functional>

#include "facility/download/download_manager.h"
#include "manager/ota/ota_item.h"
#include "utils/observable.h"

namespace tavrel {

class TavrelOta;

// A download started in this run, under its task id.
struct OtaDownloadTask {
    QString taskId;
    QString url;
    QString fileName;
};

class OtaDownloadOps {
public:
    virtual ~OtaDownloadOps() = default;

    // Deletes the file of the record the item holds, with its partial data. Takes the
    // record's file name before its first wait, so the caller may replace the record right
    // after calling.
    virtual QCoro::Task<> deleteOldFile(OtaItemPtr item) = 0;
    // Whether the record's file is complete and correct.
    virtual QCoro::Task<bool> _checkFile(OTAInfo info) = 0;
    // Checks the item's file; a failing file leaves the item idle with its record.
    virtual QCoro::Task<bool> checkOtaFile(OtaItemPtr item) = 0;
    // Downloads the item's record (the user's download and the forced update).
    virtual QCoro::Task<> _downloadOTA(OtaItemPtr item) = 0;
    // Starts following the download manager's task updates; called once.
    virtual void _initDownloadUpdates() = 0;
    // Stops a download task and drops its partial data.
    virtual QCoro::Task<> cancelDownload(QString taskId) = 0;
    // Pauses a download task, keeping its data.
    virtual QCoro::Task<> pauseDownloadTask(QString taskId) = 0;
};

// Why a record may not be downloaded, checked, deleted or installed, or an empty text: its
// URL must be https, its file name a bare name ending in ".exe" that Windows accepts.
QString otaRecordRefusal(const OTAInfo& info);
// Nothing but the file name is looked at.
QString otaFileNameRefusal(const QString& fileName);

// The worker side of the file check: the JSON text of a record whose "file_name" is the
// file's full path in, whether the file has the record's length and MD5 out.
bool otaWorkerCheckFile(std::string recordJson);

// The real download side, on the download manager, for the items of one TavrelOta.
class OtaDownloads : public OtaDownloadOps {
public:
    // `updateFolder` gives the folder of the downloaded installers, absolute, Windows form.
    OtaDownloads(download::DownloadManager& manager, std::function<QString()> updateFolder);
    // The manager whose items and tasks these operations work on; must outlive them.
    void attach(TavrelOta* ota) { _ota = ota; }

    QCoro::Task<> deleteOldFile(OtaItemPtr item) override;
    QCoro::Task<bool> _checkFile(OTAInfo info) override;
    QCoro::Task<bool> checkOtaFile(OtaItemPtr item) override;
    QCoro::Task<> _downloadOTA(OtaItemPtr item) override;
    void _initDownloadUpdates() override;
    QCoro::Task<> cancelDownload(QString taskId) override;
    QCoro::Task<> pauseDownloadTask(QString taskId) override;

    // The record's file in the update folder.
    QString filePathOf(const OTAInfo& info) const;
    download::DownloadTask taskOf(const OTAInfo& info) const;
    download::DownloadManager& manager() const { return _manager; }

private:
    void onUpdate(const download::DownloadUpdate& update);

    download::DownloadManager& _manager;
    std::function<QString()> _updateFolder;
    TavrelOta* _ota = nullptr;
    Subscription _updates;
};

}  // namespace tavrel
