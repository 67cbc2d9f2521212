#include "Preferences.h"

#include "Calibration.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

QString ProbeKey(int chn) { return QStringLiteral("probe/ch%1").arg(chn + 1); }

bool ShownByDefault(const QString& part) { return part == QLatin1String("measurements"); }

}  // namespace

Preferences::Preferences(const QString& file) {
    if (file.isEmpty())
        s_ = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("kalderix"),
                                         QStringLiteral("Nyr"));
    else
        s_ = std::make_unique<QSettings>(file, QSettings::IniFormat);
}

Preferences::~Preferences() = default;

QString Preferences::FileName() const { return s_->fileName(); }

void Preferences::Write(const QString& key, const QVariant& value) {
    s_->setValue(key, value);
    s_->sync();
}

bool Preferences::IsViewSize(int percent) {
    return percent == 0 || percent == 100 || percent == 150 || percent == 200 || percent == 300;
}

int Preferences::ViewSize() const {
    const QString v = s_->value(QStringLiteral("view/size")).toString();
    if (v == QLatin1String("fit")) return 0;
    bool ok = false;
    const int p = v.toInt(&ok);
    return ok && p > 0 && IsViewSize(p) ? p : 100;
}

void Preferences::SetViewSize(int percent) {
    if (!IsViewSize(percent)) return;
    Write(QStringLiteral("view/size"), percent == 0 ? QStringLiteral("fit") : QString::number(percent));
}

bool Preferences::Shown(const QString& part) const {
    const QVariant v = s_->value(QStringLiteral("view/") + part);
    if (!v.isValid()) return ShownByDefault(part);
    const QString t = v.toString();
    if (t == QLatin1String("true")) return true;
    if (t == QLatin1String("false")) return false;
    return ShownByDefault(part);
}

void Preferences::SetShown(const QString& part, bool on) { Write(QStringLiteral("view/") + part, on); }

double Preferences::Probe(int chn) const {
    if (chn < 0 || chn > 2) return 1.0;
    bool ok = false;
    const double f = s_->value(ProbeKey(chn)).toString().toDouble(&ok);
    return ok && ValidProbe(f) ? f : 1.0;
}

void Preferences::SetProbe(int chn, double factor) {
    if (chn < 0 || chn > 2 || !ValidProbe(factor)) return;
    // The shortest text that reads back as the same factor, "." as its point.
    Write(ProbeKey(chn), ShortestNumber(factor));
}

QString Preferences::Folder(const QString& kind) const {
    const QString f = s_->value(QStringLiteral("folders/") + kind).toString();
    if (f.isEmpty() || !QFileInfo(f).isDir()) return {};
    return QDir(f).absolutePath();
}

void Preferences::SetFolder(const QString& kind, const QString& folder) {
    if (folder.isEmpty()) return;
    Write(QStringLiteral("folders/") + kind, QDir(folder).absolutePath());
}

bool Preferences::PngLegend() const {
    return s_->value(QStringLiteral("export/pngLegend")).toString() != QLatin1String("false");
}

void Preferences::SetPngLegend(bool on) { Write(QStringLiteral("export/pngLegend"), on); }

void Preferences::Forget() {
    s_->clear();
    s_->sync();
}
