// Downloads one file with the download manager (resuming when it can) and reports on stdout
// "mid <bytes>" once its ".part" holds at least the given number of bytes, then goes on
// until it is killed; "end <state>" if the download ends first.
//
// usage: download_kill_helper <url> <CA PEM file> <folder> <file name> <signal bytes>
// (the folder in Windows form, in the machine of $TAVREL_MACHINE)

#include <QCoreApplication>
#include <QSslCertificate>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "facility/download/download_manager.h"
#include "platform/seam/files.h"
#include "utils/async/async.h"

using namespace tavrel;

namespace {
QCoro::Task<> run(download::DownloadManager* manager, download::DownloadTask task) {
    const auto state = co_await manager->download(task);
    std::printf("end %s\n", download::downloadStateName(state).toUtf8().constData());
    std::fflush(stdout);
    QCoreApplication::exit(0);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs("usage: download_kill_helper <url> <ca> <folder> <name> <signal bytes>\n",
                   stderr);
        return 2;
    }
    QCoreApplication app(argc, argv);
    auto options = download::defaultDownloadOptions();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(argv[2])));
    options.tls = tls;
    download::DownloadManager manager(std::move(options));
    download::DownloadTask task;
    task.taskId = QStringLiteral("kill");
    task.url = QString::fromLocal8Bit(argv[1]);
    task.directory = QString::fromLocal8Bit(argv[3]);
    task.filename = QString::fromLocal8Bit(argv[4]);
    const std::uintmax_t signal = std::strtoull(argv[5], nullptr, 10);
    const auto part = platform::filesApi().nativePath(task.partPath().toStdU16String().c_str());
    if (!part) return 3;

    QTimer watch;
    bool told = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(*part, ec);
        if (told || ec || size < signal) return;
        told = true;
        std::printf("mid %ju\n", size);
        std::fflush(stdout);
    });
    watch.start(5);
    fireAndForget(run(&manager, task), QStringLiteral("helper"));
    return app.exec();
}
