#include "ui/widget/file_picker.h"

#include <QApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFileDialog>
#include <coroutine>

#include "utils/async/compute.h"
#include "utils/log/xlog.h"
#include "utils/picked_file_paths.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("FilePicker");

// Resumes with the dialog's result when it finishes, or with Rejected when it goes first.
struct DialogFinished {
    QPointer<QFileDialog> dialog;
    int result = QDialog::Rejected;
    QMetaObject::Connection finished, destroyed;

    bool await_ready() const { return !dialog; }
    void await_suspend(std::coroutine_handle<> h) {
        finished = QObject::connect(dialog.data(), &QFileDialog::finished, [this, h](int r) {
            QObject::disconnect(finished);
            QObject::disconnect(destroyed);
            result = r;
            h.resume();
        });
        destroyed = QObject::connect(dialog.data(), &QObject::destroyed, [this, h] {
            QObject::disconnect(finished);
            QObject::disconnect(destroyed);
            h.resume();
        });
    }
    int await_resume() const { return result; }
};
}  // namespace

QString fileDialogFilterText(const QString& label, const QStringList& extensions) {
    QStringList patterns;
    for (const auto& e : extensions) patterns << QStringLiteral("*.") + e;
    return label + QStringLiteral(" (") + patterns.join(QLatin1Char(',')) + QLatin1Char(')');
}

QString fileDialogFilter(const QString& label, const QStringList& extensions) {
    QStringList patterns;
    for (const auto& e : extensions) patterns << QStringLiteral("*.") + e;
    // The dialog takes the patterns from the last parentheses and, with the details hidden,
    // shows everything before them.
    return fileDialogFilterText(label, extensions) + QStringLiteral(" (") +
           patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

void configureOpenDialog(QFileDialog& dialog, const QString& label, const QStringList& extensions) {
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(fileDialogFilter(label, extensions));
}

QCoro::Task<std::optional<std::vector<PickedFile>>> QFileDialogFilePicker::pickFiles(
    QString filterLabel, QStringList extensions) {
    QWidget* parent = _parent ? _parent.data() : QApplication::activeWindow();
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    configureOpenDialog(*dialog, filterLabel, extensions);
    if (const auto videos = nativeVideosFolder()) dialog->setDirectory(*videos);
    dialog->open();
    DialogFinished finished{dialog, QDialog::Rejected, {}, {}};
    const int result = co_await finished;
    if (!dialog || result != QDialog::Accepted) co_return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty()) co_return std::nullopt;
    // Where the file is and what it is are read on a worker: the file system may be slow,
    // and nothing here opens the file (a named pipe's open waits for a writer).
    const QString native = chosen.first();
    auto inspect = [native]() -> std::optional<PickedFile> {
        const auto path = windowsPathOfNative(native);
        if (!path) return std::nullopt;
        return inspectPickedFile(*path);
    };
    QFuture<std::optional<PickedFile>> inspected = backgroundPool().run(std::move(inspect));
    const std::optional<PickedFile> file = co_await inspected;
    if (!file) {
        TdLog::w(kTag, QStringLiteral("picked file outside every drive: ") + native);
        co_return std::nullopt;
    }
    co_return std::vector<PickedFile>{*file};
}

}  // namespace tavrel
