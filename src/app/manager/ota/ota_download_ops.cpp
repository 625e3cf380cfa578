#include "manager/ota/ota_download_ops.h"

#include "utils/log/xlog.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("TavrelOta");
}

QCoro::Task<> StandInOtaDownloads::deleteOldFile(OtaItemPtr item) {
    TdLog::d(kTag, QStringLiteral("deleteOldFile ") + moduleTypeName(item->type) +
                       QStringLiteral(" (no download side yet)"));
    co_return;
}

QCoro::Task<bool> StandInOtaDownloads::_checkFile(OTAInfo info) {
    TdLog::d(kTag, QStringLiteral("_checkFile ") + info.fileName +
                       QStringLiteral(" (no download side yet)"));
    co_return false;
}

QCoro::Task<bool> StandInOtaDownloads::checkOtaFile(OtaItemPtr item) {
    TdLog::d(kTag, QStringLiteral("checkOtaFile ") + moduleTypeName(item->type) +
                       QStringLiteral(" (no download side yet)"));
    co_return false;
}

QCoro::Task<> StandInOtaDownloads::_downloadOTA(OtaItemPtr item) {
    TdLog::d(kTag, QStringLiteral("_downloadOTA ") + moduleTypeName(item->type) +
                       QStringLiteral(" (no download side yet)"));
    co_return;
}

void StandInOtaDownloads::_initDownloadUpdates() {
    TdLog::d(kTag, QStringLiteral("_initDownloadUpdates (no download side yet)"));
}

QCoro::Task<> StandInOtaDownloads::cancelDownload(QString taskId) {
    TdLog::d(kTag, QStringLiteral("cancelDownload ") + taskId +
                       QStringLiteral(" (no download side yet)"));
    co_return;
}

}  // namespace tavrel
