#include "FileDialogs.h"

#include "Preferences.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

QString WithSuffix(const QString& path, const QString& suffix) {
    const QFileInfo info(path);
    if (info.fileName().isEmpty() || !info.suffix().isEmpty()) return path;
    return path.endsWith(QLatin1Char('.')) ? path + suffix : path + QLatin1Char('.') + suffix;
}

QString StartFolder(const Preferences* prefs, const QString& kind) {
    if (prefs) {
        const QString kept = prefs->Folder(kind);
        if (!kept.isEmpty()) return kept;
    }
    const QString usual = QStandardPaths::writableLocation(
        kind == QLatin1String("png") ? QStandardPaths::PicturesLocation : QStandardPaths::DocumentsLocation);
    if (!usual.isEmpty() && QFileInfo(usual).isDir()) return usual;
    return QDir::homePath();
}

QString AskSaveFile(QWidget& parent, const Preferences* prefs, const QString& kind, const QString& caption,
                    const QString& filter, const QString& name, const ChooseSaveFile& chooser) {
    const QString folder = StartFolder(prefs, kind);
    QString path;
    if (chooser) {
        path = chooser(caption, filter, QDir(folder).filePath(name));
    } else {
        QFileDialog dialog(&parent, caption, folder, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // The dialog adds it itself, so that it asks about replacing the
        // file that will be written, not the name as typed.
        dialog.setDefaultSuffix(kind);
        dialog.selectFile(name);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        path = dialog.selectedFiles().constFirst();
    }
    if (path.isEmpty()) return {};
    return WithSuffix(path, kind);
}

void RememberFolder(Preferences* prefs, const QString& kind, const QString& path) {
    if (prefs) prefs->SetFolder(kind, QFileInfo(path).absolutePath());
}

void ShowFailure(QWidget& parent, const QString& title, const QString& text,
                 const std::function<void(const QString&)>& hook) {
    if (hook) {
        hook(text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, &parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
