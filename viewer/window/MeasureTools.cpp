#include "MeasureTools.h"

#include "Calibration.h"
#include "CsvExport.h"
#include "FileDialogs.h"
#include "KeyMap.h"
#include "Legend.h"
#include "MeasureStrip.h"
#include "PictureMenu.h"
#include "PictureBox.h"
#include "PictureOverlay.h"
#include "Preferences.h"

#include <QActionGroup>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenu>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPainter>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace {

QString Stamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")); }

// The picture with its legend under it, on the picture's black, the text in
// `font` at `ratio` device pixels per logical pixel (the picture's own), each
// line wrapped to the picture's width.
QImage WithLegend(const QImage& picture, const std::vector<LegendLine>& lines, QFont font, double ratio) {
    font.setPixelSize(std::max(1, int(std::lround(QFontInfo(font).pixelSize() * ratio))));
    const QFontMetrics fm(font);
    const int w = picture.width();
    const int margin = std::max(2, int(std::lround(4 * ratio)));
    const int swatch = fm.ascent();
    const auto textRect = [&](const LegendLine& l, int top) {
        const int left = margin + (l.swatch ? swatch + margin : 0);
        return QRect(left, top, std::max(1, w - left - margin), 1 << 20);
    };
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    int height = margin;
    for (const LegendLine& l : lines) height += fm.boundingRect(textRect(l, 0), flags, l.text).height();
    height += margin;
    QImage out(w, picture.height() + height, QImage::Format_RGB32);
    out.fill(0xff000000u);
    QPainter p(&out);
    p.drawImage(0, 0, picture);
    p.setFont(font);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    int top = picture.height() + margin;
    for (const LegendLine& l : lines) {
        const QRect r = textRect(l, top);
        if (l.swatch)
            p.fillRect(QRect(margin, top + (fm.height() - swatch) / 2, swatch, swatch), QColor::fromRgb(l.color));
        p.setPen(QColor::fromRgb(l.color));
        const QRect used = fm.boundingRect(r, flags, l.text);
        p.drawText(QRect(r.left(), r.top(), r.width(), used.height()), flags, l.text);
        top += used.height();
    }
    return out;
}

}  // namespace

MeasureTools::MeasureTools(MeasureHost host, QObject* parent) : QObject(parent), host_(std::move(host)) {
    strip_ = new MeasureStrip;
    // The panel's font, as large as the columns' widest texts let it be.
    strip_->SetBaseFont(host_.dialogParent.font());
    host_.addStrip(strip_);

    host_.menu.AddSection(PictureMenu::kChannels, [this](QMenu& menu) { AddChannelChoices(menu); });
    host_.menu.AddSection(PictureMenu::kView, [this](QMenu& menu) { AddViewChoices(menu); });
    host_.menu.AddSection(PictureMenu::kExport, [this](QMenu& menu) { AddExportChoices(menu); });

    KeyMap& keys = host_.keys;
    keys.Add(QKeySequence(Qt::Key_M), QStringLiteral("Show or hide the measurements"),
             [this] { SetStripShown(!stripShown_); });
    keys.Add(QKeySequence(Qt::Key_L), QStringLiteral("Show or hide the trigger level line"),
             [this] { SetTriggerLine(!triggerLine_); });
    keys.Add(QKeySequence(Qt::Key_C), QStringLiteral("Show or hide the cursors (Shift+drag places them)"),
             [this] { SetCursors(!cursorsOn_); });
    keys.Add(QKeySequence(Qt::CTRL | Qt::Key_E), QStringLiteral("Save the shown traces as CSV"), [this] { SaveCsv(); });
    keys.Add(QKeySequence(Qt::CTRL | Qt::Key_S), QStringLiteral("Save the picture as PNG"), [this] { SavePng(); });
    keys.Add(QKeySequence(Qt::CTRL | Qt::Key_C), QStringLiteral("Copy the picture"), [this] { CopyPicture(); });
    ApplyPreferences();
    Update();
}

void MeasureTools::ApplyPreferences() {
    // What is read back is not written again.
    Preferences* p = host_.prefs;
    host_.prefs = nullptr;
    SetStripShown(p ? p->Shown(QStringLiteral("measurements")) : true);
    SetTriggerLine(p ? p->Shown(QStringLiteral("triggerLine")) : false);
    SetCursors(p ? p->Shown(QStringLiteral("cursors")) : false);
    SetPngLegend(p ? p->PngLegend() : true);
    for (int chn = 0; chn < 3; ++chn) SetProbe(chn, p ? p->Probe(chn) : 1.0);
    host_.prefs = p;
}

void MeasureTools::SetPanel(const PanelState& panel) {
    panel_ = panel;
    // The strip and the overlays follow the controls at once, not only with
    // the next frame: a channel unchecked leaves the strip now.
    Update();
    if (triggerLine_ || cursorsOn_) host_.picture.update();
}

void MeasureTools::Update() {
    if (!stripShown_) return;
    std::optional<CursorReadout> cursors;
    if (cursorsOn_) cursors = MakeCursorReadout(Mod(), panel_, cursors_);
    strip_->Show(MakeReadout(Mod(), panel_), cursors);
}

void MeasureTools::RepaintOverlay() {
    // Nothing switched on: no painter at all, the picture shows its image.
    if (!triggerLine_ && !cursorsOn_) {
        host_.picture.SetOverlay({});
        return;
    }
    host_.picture.SetOverlay([this](QPainter& p, const QSize& size, double ratio) {
        const ModDef& m = Mod();
        const PanelState& s = panel_;
        OverlayLines lines;
        if (triggerLine_) {
            lines.triggerY = TriggerLevelY(m, s);
            lines.triggerColor = m.Chn[std::size_t(std::clamp(s.trgChn, 0, 2))].Color | 0xff000000u;
        }
        if (cursorsOn_) {
            lines.cursorX = cursors_.t;
            lines.cursorY = std::array<double, 2>{CursorY(m, cursors_.v[0]), CursorY(m, cursors_.v[1])};
        }
        PaintOverlay(p, size, ratio, lines);
    });
}

void MeasureTools::SetViewScale(double scale) { strip_->SetViewScale(scale); }

void MeasureTools::SetStripShown(bool on) {
    stripShown_ = on;
    if (host_.prefs) host_.prefs->SetShown(QStringLiteral("measurements"), on);
    strip_->setVisible(on);
    Update();
}

void MeasureTools::SetTriggerLine(bool on) {
    triggerLine_ = on;
    if (host_.prefs) host_.prefs->SetShown(QStringLiteral("triggerLine"), on);
    RepaintOverlay();
}

void MeasureTools::SetCursors(bool on) {
    cursorsOn_ = on;
    if (host_.prefs) host_.prefs->SetShown(QStringLiteral("cursors"), on);
    dragging_.reset();
    RepaintOverlay();
    Update();
}

bool MeasureTools::NearTriggerLine(float y) const {
    if (!triggerLine_) return false;
    const std::optional<double> line = TriggerLevelY(Mod(), panel_);
    // Within a few pixels of the line, in user units.
    constexpr double kReachPixels = 4.0;
    const double reach = kReachPixels * 257.0 / double(std::max(1, host_.picture.height()));
    return line && std::fabs(double(y) - *line) <= reach;
}

bool MeasureTools::ToolPress(int button, int shift, float x, float y) {
    dragging_.reset();
    draggingLevel_ = false;
    if (!(button & 1)) return false;
    if (cursorsOn_ && (shift & 1)) {
        dragging_ = NearestCursor(Mod(), cursors_, x, y);
        MoveCursor(Mod(), cursors_, *dragging_, x, y);
        host_.picture.update();
        Update();
        return true;
    }
    if (!(shift & 1) && NearTriggerLine(y) && host_.setTriggerLevel) {
        draggingLevel_ = true;
        return true;
    }
    return false;
}

bool MeasureTools::ToolMove(int button, int shift, float x, float y) {
    if (draggingLevel_) {
        if (button & 1) {
            host_.setTriggerLevel(TriggerLevelAt(Mod(), panel_, y));
            return true;
        }
        draggingLevel_ = false;
    }
    // Hovering over the line says it can be dragged.
    if (!(button & 1)) {
        if (NearTriggerLine(y) && !(shift & 1))
            host_.picture.setCursor(Qt::SizeVerCursor);
        else
            host_.picture.unsetCursor();
    }
    if (!cursorsOn_ || !(button & 1) || !(shift & 1)) {
        dragging_.reset();
        return false;
    }
    // Shift pressed during a drag that began as a pan: the nearest cursor
    // comes along from here.
    if (!dragging_) dragging_ = NearestCursor(Mod(), cursors_, x, y);
    MoveCursor(Mod(), cursors_, *dragging_, x, y);
    host_.picture.update();
    Update();
    return true;
}

bool MeasureTools::SetProbe(int chn, double factor) {
    if (chn < 0 || chn > 2 || !ValidProbe(factor)) return false;
    host_.setProbe(chn, factor);
    if (host_.prefs) host_.prefs->SetProbe(chn, factor);
    Update();
    return true;
}

double MeasureTools::Probe(int chn) const { return chn >= 0 && chn <= 2 ? panel_.probe[std::size_t(chn)] : 1.0; }

void MeasureTools::AddChannelChoices(QMenu& menu) {
    for (int chn = 0; chn < 3; ++chn) {
        QMenu* sub = menu.addMenu(QStringLiteral("CH%1 probe").arg(chn + 1));
        auto* group = new QActionGroup(sub);
        const double now = panel_.probe[std::size_t(chn)];
        bool ticked = false;
        for (double f : {1.0, 10.0}) {
            QAction* a = sub->addAction(QStringLiteral("x%1").arg(ShortestNumber(f)));
            a->setCheckable(true);
            a->setChecked(now == f);
            ticked = ticked || now == f;
            group->addAction(a);
            connect(a, &QAction::triggered, this, [this, chn, f] { SetProbe(chn, f); });
        }
        QAction* other = sub->addAction(ticked ? QStringLiteral("Other...")
                                               : QStringLiteral("Other (x%1)...").arg(ShortestNumber(now)));
        other->setCheckable(true);
        other->setChecked(!ticked);
        group->addAction(other);
        connect(other, &QAction::triggered, this, [this, chn] {
            const QString caption = QStringLiteral("CH%1 probe factor").arg(chn + 1);
            std::optional<double> f;
            if (askProbe) {
                f = askProbe(caption, panel_.probe[std::size_t(chn)]);
            } else {
                bool ok = false;
                const double v = QInputDialog::getDouble(&host_.dialogParent, host_.title, caption,
                                                         panel_.probe[std::size_t(chn)], kProbeMin, kProbeMax, 3, &ok);
                if (ok) f = v;
            }
            if (f && !SetProbe(chn, *f))
                Fail(QStringLiteral("A probe factor is a number from %1 to %2.")
                         .arg(ShortestNumber(kProbeMin), ShortestNumber(kProbeMax)));
        });
    }
}

void MeasureTools::AddViewChoices(QMenu& menu) {
    auto toggle = [&](const QString& text, bool on, void (MeasureTools::*set)(bool)) {
        QAction* a = menu.addAction(text);
        a->setCheckable(true);
        a->setChecked(on);
        connect(a, &QAction::triggered, this, [this, set](bool checked) { (this->*set)(checked); });
    };
    toggle(QStringLiteral("Measurements\tM"), stripShown_, &MeasureTools::SetStripShown);
    toggle(QStringLiteral("Trigger level line\tL"), triggerLine_, &MeasureTools::SetTriggerLine);
    toggle(QStringLiteral("Cursors (Shift+drag places them)\tC"), cursorsOn_, &MeasureTools::SetCursors);
}

void MeasureTools::AddExportChoices(QMenu& menu) {
    connect(menu.addAction(QStringLiteral("Save traces as CSV...\tCtrl+E")), &QAction::triggered, this,
            [this] { SaveCsv(); });
    connect(menu.addAction(QStringLiteral("Save picture as PNG...\tCtrl+S")), &QAction::triggered, this,
            [this] { SavePng(); });
    connect(menu.addAction(QStringLiteral("Copy picture\tCtrl+C")), &QAction::triggered, this,
            [this] { CopyPicture(); });
    QMenu* kind = menu.addMenu(QStringLiteral("PNG contents"));
    auto* group = new QActionGroup(kind);
    for (const bool legend : {true, false}) {
        QAction* a = kind->addAction(legend ? QStringLiteral("Picture with legend") : QStringLiteral("Picture only"));
        a->setCheckable(true);
        a->setChecked(pngLegend_ == legend);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, legend] { SetPngLegend(legend); });
    }
}

void MeasureTools::SetPngLegend(bool on) {
    pngLegend_ = on;
    if (host_.prefs) host_.prefs->SetPngLegend(on);
}

QString MeasureTools::AskFile(const QString& kind, const QString& caption, const QString& filter, const QString& name) {
    return AskSaveFile(host_.dialogParent, host_.prefs, kind, caption, filter, name, chooseSaveFile);
}

void MeasureTools::Saved(const QString& kind, const QString& path) { RememberFolder(host_.prefs, kind, path); }

void MeasureTools::Fail(const QString& text) { ShowFailure(host_.dialogParent, host_.title, text, showError); }

bool MeasureTools::SaveCsv() {
    const ModDef& m = Mod();
    const PanelState& s = panel_;
    CsvCapture c;
    c.saved = QDateTime::currentDateTime();
    c.port = host_.portName();
    c.rangeCaption = s.rangeCaption;
    c.magnifyCaption = s.magnifyCaption;
    c.position = s.position;
    c.sweepRow = std::max(0, s.sweep);
    c.ensmall = std::max(1, s.ensmall);
    c.trgChn = s.trgChn;
    c.rising = s.rising;
    c.level = s.trgLevel;
    c.bias = s.bias;
    for (int chn = 0; chn < 3; ++chn)
        if (s.channels[std::size_t(chn)] && m.Chn[std::size_t(chn)].Valid)
            c.columns.push_back({chn, m.Chn[std::size_t(chn)].Buf, s.probe[std::size_t(chn)]});
    if (c.columns.empty() || s.sweep < 0 || s.ensmall <= 0) {
        Fail(QStringLiteral("Nothing to save: no checked channel has a frame yet."));
        return false;
    }
    const QString path = AskFile(QStringLiteral("csv"), QStringLiteral("Save traces as CSV"),
                                 QStringLiteral("CSV files (*.csv)"), QStringLiteral("kalderix-%1.csv").arg(Stamp()));
    if (path.isEmpty()) return false;
    QString error;
    if (!WriteCsv(path, c, &error)) {
        Fail(QStringLiteral("Could not save %1: %2").arg(path, error));
        return false;
    }
    Saved(QStringLiteral("csv"), path);
    return true;
}

bool MeasureTools::SavePng() {
    const QString path = AskFile(QStringLiteral("png"), QStringLiteral("Save picture as PNG"),
                                 QStringLiteral("PNG images (*.png)"), QStringLiteral("kalderix-%1.png").arg(Stamp()));
    if (path.isEmpty()) return false;
    QImage picture = host_.picture.Composed();
    if (pngLegend_) {
        std::optional<CursorReadout> cursors;
        if (cursorsOn_) cursors = MakeCursorReadout(Mod(), panel_, cursors_);
        const double ratio = double(picture.width()) / double(std::max(1, host_.picture.width()));
        picture =
            WithLegend(picture, LegendLines(Mod(), panel_, cursors, QDateTime::currentDateTime(), host_.portName()),
                       host_.dialogParent.font(), ratio);
    }
    // Written beside the name and put in place only when complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") || !file.commit()) {
        const QString why = file.errorString();
        file.cancelWriting();
        Fail(QStringLiteral("Could not save %1: %2").arg(path, why));
        return false;
    }
    Saved(QStringLiteral("png"), path);
    return true;
}

void MeasureTools::CopyPicture() { QGuiApplication::clipboard()->setImage(host_.picture.Composed()); }
