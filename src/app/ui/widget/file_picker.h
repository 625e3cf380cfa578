#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

#include "utils/struct/picked_file.h"

class QFileDialog;

namespace tavrel {

// The file filter the open dialog gets for these extensions (lower case, no dot). What the
// user reads is the label followed by the patterns joined by commas, "Files (*.avi,*.mp4)";
// the dialog reads its patterns from a second pair of parentheses, separated by spaces,
// which it hides (QFileDialog::HideNameFilterDetails, set by configureOpenDialog).
QString fileDialogFilter(const QString& label, const QStringList& extensions);
// What the user reads of that filter in the dialog: "Files (*.avi,*.mp4)".
QString fileDialogFilterText(const QString& label, const QStringList& extensions);

// Sets up an open dialog: one existing file, the one filter entry of these extensions.
void configureOpenDialog(QFileDialog& dialog, const QString& label, const QStringList& extensions);

// The open-file dialog: one existing file, no title of its own, one filter entry.
class IFilePicker {
public:
    virtual ~IFilePicker() = default;
    // The picked file; nothing when the user cancelled.
    virtual QCoro::Task<std::optional<std::vector<PickedFile>>> pickFiles(
        QString filterLabel, QStringList extensions) = 0;
};

// The toolkit's open dialog, shown without a nested event loop. The picked path comes back
// in Windows form (windowsPathOfNative; a file outside every drive is refused and logged),
// with its kind and size read on a worker, without opening it (inspectPickedFile).
class QFileDialogFilePicker : public IFilePicker {
public:
    explicit QFileDialogFilePicker(QWidget* parent = nullptr) : _parent(parent) {}
    QCoro::Task<std::optional<std::vector<PickedFile>>> pickFiles(QString filterLabel,
                                                                  QStringList extensions) override;

private:
    QPointer<QWidget> _parent;
};

}  // namespace tavrel
