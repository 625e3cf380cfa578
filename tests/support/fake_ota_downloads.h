#pragma once

// The download side of the update manager for tests: records every call with the item's
// record and file name as they were at the call, and answers file checks from a table.

#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "manager/ota/ota_download_ops.h"

namespace tavrel::test {

class FakeOtaDownloads : public OtaDownloadOps {
public:
    struct Call {
        std::string op;  // "deleteOldFile", "_checkFile", "checkOtaFile", "_downloadOTA", ...
        std::optional<ModuleType> type;
        std::optional<OTAInfo> info;  // the record at the call
        QString fileName;             // its file name ("" without a record), or the task id
        int status = -1;              // the item's status at the call
    };

    std::map<QString, bool> fileGood;  // _checkFile's answer by file name; false otherwise
    std::vector<Call> calls;

    std::vector<Call> callsOf(const std::string& op) const {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.op == op) out.push_back(c);
        return out;
    }

    QCoro::Task<> deleteOldFile(OtaItemPtr item) override {
        record("deleteOldFile", *item);  // before any wait
        co_return;
    }
    QCoro::Task<bool> _checkFile(OTAInfo info) override {
        calls.push_back({"_checkFile", info.moduleType, info, info.fileName, -1});
        const auto it = fileGood.find(info.fileName);
        co_return it != fileGood.end() && it->second;
    }
    QCoro::Task<bool> checkOtaFile(OtaItemPtr item) override {
        record("checkOtaFile", *item);
        bool ok = false;
        if (item->otaInfo) {
            const auto it = fileGood.find(item->otaInfo->fileName);
            ok = it != fileGood.end() && it->second;
        }
        if (!ok) item->updateStatus(static_cast<int>(OtaStatus::idle));  // keeps the record
        co_return ok;
    }
    QCoro::Task<> _downloadOTA(OtaItemPtr item) override {
        record("_downloadOTA", *item);
        co_return;
    }
    void _initDownloadUpdates() override {
        calls.push_back({"_initDownloadUpdates", {}, {}, {}, -1});
    }
    QCoro::Task<> cancelDownload(QString taskId) override {
        calls.push_back({"cancelDownload", {}, {}, taskId, -1});
        co_return;
    }
    QCoro::Task<> pauseDownloadTask(QString taskId) override {
        calls.push_back({"pauseDownloadTask", {}, {}, taskId, -1});
        co_return;
    }

private:
    void record(const char* op, const OtaItem& item) {
        calls.push_back({op, item.type, item.otaInfo,
                         item.otaInfo ? item.otaInfo->fileName : QString(), item.status});
    }
};

}  // namespace tavrel::test
