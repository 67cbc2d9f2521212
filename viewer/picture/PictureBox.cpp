#include "PictureBox.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Device coordinates far outside the image are clipped anyway; holding them
// to this range keeps the conversion to int defined for any user value.
constexpr double kCoordLimit = 1.0e6;

int ClampToPixel(double v) {
    if (!std::isfinite(v)) return v > 0 ? int(kCoordLimit) : -int(kCoordLimit);
    // The pixel that contains the point; the small allowance keeps a point
    // that lands exactly on a pixel border (up to rounding) in that pixel.
    // Held to the range first: the limits are whole, so that is the same as
    // holding the floor, and the floor of a value in range is its truncation
    // toward zero, one less below zero when that moved it up (no library
    // call for each end of each line).
    v = std::clamp(v + 1.0e-7, -kCoordLimit, kCoordLimit);
    const int t = int(v);
    return double(t) > v ? t - 1 : t;
}

int ShiftMask(Qt::KeyboardModifiers mods) {
    int shift = 0;
    if (mods & Qt::ShiftModifier) shift |= 1;
    if (mods & Qt::ControlModifier) shift |= 2;
    if (mods & Qt::AltModifier) shift |= 4;
    return shift;
}

int ButtonMask(Qt::MouseButtons buttons) {
    int mask = 0;
    if (buttons & Qt::LeftButton) mask |= 1;
    if (buttons & Qt::RightButton) mask |= 2;
    if (buttons & Qt::MiddleButton) mask |= 4;
    return mask;
}

}  // namespace

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves are reported with no button held too; the handlers look at the mask.
    setMouseTracking(true);
    EnsureImage();
}

PictureBox::~PictureBox() { EndPainting(); }

void PictureBox::SetScale(double& field, double value) {
    // A new scale converts the next line's start again.
    if (value != field) lastValid_ = false;
    field = value;
}
void PictureBox::SetScaleLeft(double left) { SetScale(left_, left); }
void PictureBox::SetScaleTop(double top) { SetScale(top_, top); }
void PictureBox::SetScaleWidth(double width) { SetScale(width_, width); }
void PictureBox::SetScaleHeight(double height) { SetScale(height_, height); }

void PictureBox::SetBackColor(QRgb c) {
    c |= 0xff000000u;
    if (c != back_) layerTag_.clear();
    back_ = c;
}
void PictureBox::SetForeColor(QRgb c) { fore_ = c | 0xff000000u; }

const QImage& PictureBox::Image() const {
    EndPainting();
    RecheckRatio();
    return image_;
}

QImage& PictureBox::Pixels() {
    EnsureImage();
    base_ = 0;  // whatever the caller draws is not known here
    return image_;
}

void PictureBox::EndPainting() const {
    if (painter_.isActive()) painter_.end();
}

QPainter& PictureBox::Painter() {
    EnsureImage();
    if (!painter_.isActive()) painter_.begin(&image_);
    return painter_;
}

int PictureBox::PenWidth() const {
    EnsureImage();
    // One logical pixel wide at the view scale, so a HiDPI screen and a
    // larger view show the same picture.
    return std::max(1, int(std::lround(dpr_ * viewScale_)));
}

void PictureBox::SetViewScale(double scale) {
    if (!std::isfinite(scale) || scale <= 0.0 || scale == viewScale_) return;
    EndPainting();
    viewScale_ = scale;
    layerTag_.clear();
    base_ = 0;
    lastValid_ = false;
    lines_.SetPenWidth(PenWidth());
    update();
}

void PictureBox::EnsureImage() const {
    // Asking for the pixel ratio is dear next to drawing a short line: it is
    // asked again only where a screen change may have come in between.
    // (The image is never null once made: imageW_ is its width.)
    if (!ratioStale_ && size() == logical_ && imageW_ > 0.0) return;
    ratioStale_ = false;
    logical_ = size();
    const double dpr = devicePixelRatioF();
    const QSize want(std::max(1, int(std::lround(width() * dpr))), std::max(1, int(std::lround(height() * dpr))));
    if (!image_.isNull() && image_.size() == want && dpr == dpr_) return;
    if (painter_.isActive()) painter_.end();
    layerTag_.clear();
    base_ = 0;
    lastValid_ = false;
    QImage fresh(want, QImage::Format_RGB32);
    fresh.fill(back_);
    if (!image_.isNull()) {
        // Keep what was drawn, pixel for pixel; the next frame repaints all.
        QPainter p(&fresh);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, image_);
    }
    image_ = std::move(fresh);
    imageW_ = double(image_.width());
    imageH_ = double(image_.height());
    dpr_ = dpr;
    lines_.SetPenWidth(std::max(1, int(std::lround(dpr_ * viewScale_))));
}

QPoint PictureBox::ToDevice(double x, double y) const {
    const double px = width_ != 0.0 ? (x - left_) / width_ * imageW_ : 0.0;
    const double py = height_ != 0.0 ? (y - top_) / height_ * imageH_ : 0.0;
    return QPoint(ClampToPixel(px), ClampToPixel(py));
}

void PictureBox::Line(double x1, double y1, double x2, double y2) {
    EnsureImage();
    // A trace's lines meet end to start: the shared point is converted once.
    const QPoint a = lastValid_ && x1 == lastX_ && y1 == lastY_ ? lastDevice_ : ToDevice(x1, y1);
    const QPoint b = ToDevice(x2, y2);
    lastX_ = x2;
    lastY_ = y2;
    lastDevice_ = b;
    lastValid_ = true;
    if (!lines_.Merge(image_, a, b, fore_)) lines_.MergeByPainter(image_, Painter(), a, b, fore_);
    if (base_ != 0) drawn_.push_back({a, b, fore_});
    if (fresh_ >= 0) KeepLine(a, b);
}

int PictureBox::PersistIntensity(int traces, int age) {
    if (age < 0) return 0;
    if (traces == kPersistForever) return kPersistFull;
    if (traces <= 0) return 0;
    const int step = (kPersistFull + traces - 1) / traces;
    return std::max(0, kPersistFull - std::min(age, traces) * step);
}

QRgb PictureBox::DimmedColour(QRgb colour, int intensity) {
    const int level = std::clamp(intensity, 0, kPersistFull) >> 8;
    const auto dim = [level](int c) { return (c * level + 127) / 255; };
    return qRgb(dim(qRed(colour)), dim(qGreen(colour)), dim(qBlue(colour)));
}

void PictureBox::SetPersistence(int traces) {
    if (traces != kPersistForever && traces < 0) traces = 0;
    if (traces == persist_) return;
    persist_ = traces;
    ClearPersistence();
}

void PictureBox::ClearPersistence() {
    for (Kept& k : kept_) {
        k.level.clear();
        k.level.shrink_to_fit();
        k.top = 0;
        k.bottom = -1;
    }
    keptSize_ = QSize();
    if (maskPainter_.isActive()) maskPainter_.end();
    mask_ = QImage();
}

bool PictureBox::KeptFits() {
    EnsureImage();
    if (persist_ == 0) return false;
    if (keptSize_ != image_.size()) {
        // A new size or pixel ratio: what was kept no longer lines up.
        ClearPersistence();
        keptSize_ = image_.size();
        for (Kept& k : kept_) k.level.assign(std::size_t(image_.width()) * std::size_t(image_.height()), 0);
        mask_ = QImage(image_.size(), QImage::Format_RGB32);
        mask_.fill(0xff000000u);
    }
    return true;
}

void PictureBox::BeginFreshTrace(int channel) {
    fresh_ = -1;
    if (channel < 0 || channel > 2 || !KeptFits()) return;
    fresh_ = channel;
    Kept& k = kept_[std::size_t(channel)];
    if (persist_ == kPersistForever || k.top > k.bottom) return;
    // One step older: every kept pixel of the channel loses 1 / n.
    const int step = (kPersistFull + persist_ - 1) / persist_;
    const std::size_t w = std::size_t(image_.width());
    std::uint16_t* p = k.level.data() + std::size_t(k.top) * w;
    std::uint16_t* end = k.level.data() + std::size_t(k.bottom + 1) * w;
    for (; p != end; ++p) *p = std::uint16_t(*p > step ? *p - step : 0);
}

void PictureBox::EndFreshTrace() {
    fresh_ = -1;
    if (maskPainter_.isActive()) maskPainter_.end();
}

void PictureBox::KeepLine(QPoint a, QPoint b) {
    // The line alone on the scratch image, exactly as it went into the
    // picture; the pixels it took become full intensity and black again.
    if (!lines_.Merge(mask_, a, b, 0xffffffffu)) {
        // One painter for the trace, ended with it.
        if (!maskPainter_.isActive()) maskPainter_.begin(&mask_);
        lines_.MergeByPainter(mask_, maskPainter_, a, b, 0xffffffffu);
    }
    const QRect box = Widened(QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                                    QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y()))));
    if (box.isEmpty()) return;
    Kept& k = kept_[std::size_t(fresh_)];
    const std::size_t w = std::size_t(mask_.width());
    for (int y = box.top(); y <= box.bottom(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(mask_.scanLine(y));
        std::uint16_t* lv = k.level.data() + std::size_t(y) * w;
        bool any = false;
        for (int x = box.left(); x <= box.right(); ++x) {
            if (row[x] == 0xff000000u) continue;
            row[x] = 0xff000000u;
            lv[x] = kPersistFull;
            any = true;
        }
        if (any) {
            if (k.top > k.bottom) {
                k.top = k.bottom = y;
            } else {
                k.top = std::min(k.top, y);
                k.bottom = std::max(k.bottom, y);
            }
        }
    }
}

void PictureBox::DrawPersistence(const std::array<QRgb, 3>& colours, const std::array<bool, 3>& shown) {
    if (!KeptFits()) return;
    EndPainting();
    // The colour of each intensity step, per channel.
    std::array<std::array<QRgb, 256>, 3> dim{};
    int top = INT_MAX, bottom = -1;
    std::array<const std::uint16_t*, 3> src{};
    int count = 0;
    for (int c = 0; c < 3; ++c) {
        const Kept& k = kept_[std::size_t(c)];
        if (!shown[std::size_t(c)] || k.top > k.bottom) continue;
        for (int level = 0; level < 256; ++level)
            dim[std::size_t(count)][std::size_t(level)] = DimmedColour(colours[std::size_t(c)], level << 8);
        src[std::size_t(count++)] = k.level.data();
        top = std::min(top, k.top);
        bottom = std::max(bottom, k.bottom);
    }
    if (count == 0) return;
    QImage& img = Pixels();
    const int w = img.width();
    for (int y = top; y <= bottom; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        const std::size_t at = std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x) {
            QRgb add = 0;
            for (int c = 0; c < count; ++c) add |= dim[std::size_t(c)][src[std::size_t(c)][at + std::size_t(x)] >> 8];
            row[x] |= add;
        }
    }
}

void PictureBox::SetCurrentXY(double x, double y) {
    curX_ = x;
    curY_ = y;
}

QFont PictureBox::DeviceFont() const {
    EnsureImage();
    QFont f = font();
    const int logicalPx = QFontInfo(font()).pixelSize();
    f.setPixelSize(std::max(1, int(std::lround(logicalPx * dpr_))));
    return f;
}

void PictureBox::Print(const QString& text) {
    EnsureImage();
    if (text.isEmpty()) return;
    const QFont f = DeviceFont();
    const QFontMetrics fm(f);
    const QPoint at = ToDevice(curX_, curY_);
    QPainter& p = Painter();
    base_ = 0;
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(f);
    p.setPen(QColor::fromRgb(fore_));
    // Top left corner of the text at the position; no background is filled.
    p.drawText(QPoint(at.x(), at.y() + fm.ascent()), text);
}

void PictureBox::Cls() {
    RecheckRatio();
    base_ = 0;
    image_.fill(back_);
    curX_ = 0.0;
    curY_ = 0.0;
}

void PictureBox::Refresh() {
    EndPainting();
    const bool sameBase = base_ != 0 && base_ == shownBase_;
    // With an overlay, or at a ratio whose rows do not fall on whole
    // widget rows, the whole picture is shown again.
    const double ratio = std::round(dpr_);
    if (!sameBase || overlay_ || ratio != dpr_ || ratio < 1.0) {
        update();
    } else {
        // The box of every end point of a line that differs, widened by
        // what a pen reaches beyond its ends.
        int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
        const auto take = [&](const DrawnLine& l) {
            x0 = std::min({x0, l.a.x(), l.b.x()});
            y0 = std::min({y0, l.a.y(), l.b.y()});
            x1 = std::max({x1, l.a.x(), l.b.x()});
            y1 = std::max({y1, l.a.y(), l.b.y()});
        };
        const std::size_t n = std::max(drawn_.size(), shownLines_.size());
        for (std::size_t i = 0; i < n; ++i) {
            const bool inNew = i < drawn_.size(), inOld = i < shownLines_.size();
            if (inNew && inOld && drawn_[i] == shownLines_[i]) continue;
            if (inNew) take(drawn_[i]);
            if (inOld) take(shownLines_[i]);
        }
        const QRect changed = x0 > x1 ? QRect() : Widened(QRect(QPoint(x0, y0), QPoint(x1, y1)));
        if (!changed.isEmpty()) {
            // Device pixels to the widget's: whole rows and columns at a
            // whole ratio.
            const int k = int(ratio);
            update(QRect(QPoint(changed.left() / k, changed.top() / k),
                         QPoint(changed.right() / k, changed.bottom() / k)));
        }
    }
    shownBase_ = base_;
    shownLines_ = drawn_;
}

QRect PictureBox::Widened(const QRect& ends) const {
    // The pen's square caps reach half its width beyond the ends; a pixel
    // more on each side covers the engine's rounding. Clipped to the image.
    const int reach = lines_.PenWidth() + 1;
    return ends.adjusted(-reach, -reach, reach, reach) & image_.rect();
}

bool PictureBox::RestoreLayer(const QByteArray& tag) {
    RecheckRatio();
    if (layerTag_.isEmpty() || tag != layerTag_ || layer_.size() != image_.size()) return false;
    EndPainting();
    const qsizetype bpl = image_.bytesPerLine();
    uchar* to = image_.bits();
    const uchar* from = layer_.constBits();
    for (int y = 0; y < image_.height(); ++y)
        std::memcpy(to + y * bpl, from + qsizetype(layerRowFrom_[std::size_t(y)]) * bpl, std::size_t(bpl));
    curX_ = layerX_;
    curY_ = layerY_;
    base_ = layerGeneration_;
    drawn_.clear();
    return true;
}

void PictureBox::KeepLayer(const QByteArray& tag) {
    EndPainting();
    EnsureImage();
    layer_ = image_.copy();
    layerTag_ = tag;
    layerX_ = curX_;
    layerY_ = curY_;
    const qsizetype bpl = layer_.bytesPerLine();
    layerRowFrom_.assign(std::size_t(layer_.height()), 0);
    for (int y = 1; y < layer_.height(); ++y) {
        const int prev = layerRowFrom_[std::size_t(y - 1)];
        const bool same = std::memcmp(layer_.constScanLine(y), layer_.constScanLine(prev), std::size_t(bpl)) == 0;
        layerRowFrom_[std::size_t(y)] = same ? prev : y;
    }
    // The image is this layer now, with nothing over it yet.
    layerGeneration_ = ++generations_;
    base_ = layerGeneration_;
    drawn_.clear();
}

void PictureBox::RecheckRatio() const {
    ratioStale_ = true;
    EnsureImage();
}

bool PictureBox::event(QEvent* event) {
    // A move to another screen may bring another pixel ratio.
    if (event->type() == QEvent::ScreenChangeInternal) ratioStale_ = true;
    return QWidget::event(event);
}

void PictureBox::changeEvent(QEvent* event) {
    // The labels of a kept layer were drawn in the old font.
    if (event->type() == QEvent::FontChange) layerTag_.clear();
    QWidget::changeEvent(event);
}

void PictureBox::paintEvent(QPaintEvent*) {
    EndPainting();
    RecheckRatio();
    QPainter p(this);
    // The image holds device pixels. A view of its pixels that says so is
    // drawn 1:1 on the screen's pixels, a plain copy at any pixel ratio.
    QImage view(image_.constBits(), image_.width(), image_.height(), image_.bytesPerLine(), image_.format());
    view.setDevicePixelRatio(dpr_);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPointF(0, 0), view);
    if (overlay_) {
        // Over the image, in its device pixels.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.scale(1.0 / dpr_, 1.0 / dpr_);
        overlay_(p, image_.size(), dpr_ * viewScale_);
    }
}

void PictureBox::SetOverlay(Overlay overlay) {
    overlay_ = std::move(overlay);
    update();
}

QImage PictureBox::Composed() const {
    QImage out = Image().copy();
    if (overlay_) {
        QPainter p(&out);
        overlay_(p, out.size(), dpr_ * viewScale_);
    }
    return out;
}

void PictureBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    RecheckRatio();
}

void PictureBox::mousePressEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    const float x = float(left_ + (width() > 0 ? pos.x() / width() * width_ : 0.0));
    const float y = float(top_ + (height() > 0 ? pos.y() / height() * height_ : 0.0));
    // The button that caused the press, as the press handler expects.
    emit MouseDown(ButtonMask(event->button()), ShiftMask(event->modifiers()), x, y);
}

void PictureBox::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    const float x = float(left_ + (width() > 0 ? pos.x() / width() * width_ : 0.0));
    const float y = float(top_ + (height() > 0 ? pos.y() / height() * height_ : 0.0));
    // Every button held during the move.
    emit MouseMove(ButtonMask(event->buttons()), ShiftMask(event->modifiers()), x, y);
}
