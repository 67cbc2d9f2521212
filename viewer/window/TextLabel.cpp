#include "TextLabel.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>
#include <QPen>
#include <QStyle>
#include <QStyleOption>
#include <QTextLayout>

TextLabel::TextLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

void TextLabel::SetText(const QString& text) {
    if (text == shown_) return;
    shown_ = text;
    if (text == QLabel::text()) {  // back to the QLabel's own text
        update(contentsRect());
        return;
    }
    // Until it has had a text the QLabel measures as an empty picture.
    if (hadText_ && MayKeepText()) {
        const TextSizes now = Sizes();  // a copy: looking up may forget
        const auto it = sizes_.constFind(text);
        if (it != sizes_.cend() && *it == now) {
            update(contentsRect());
            return;
        }
    }
    QLabel::setText(text);
    hadText_ = true;
}

void TextLabel::SetWordWrap(bool on) {
    if (on == wordWrap()) return;
    Forget();
    setWordWrap(on);
    Remeasure();
    updateGeometry();
}

bool TextLabel::MayKeepText() const {
    return textFormat() == Qt::PlainText && textInteractionFlags() == Qt::NoTextInteraction && !wordWrap() &&
           !buddy() && !style()->inherits("QStyleSheetStyle") && !QAccessible::isActive();
}

QSize TextLabel::sizeHint() const { return Sizes().hint; }

QSize TextLabel::minimumSizeHint() const { return Sizes().minimum; }

void TextLabel::changeEvent(QEvent* event) {
    const bool remeasure = event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange;
    if (remeasure) Forget();
    QLabel::changeEvent(event);
    if (remeasure) Remeasure();
}

bool TextLabel::event(QEvent* event) {
    // On another screen the font may be another size.
    if (event->type() != QEvent::ScreenChangeInternal) return QLabel::event(event);
    Forget();
    const bool done = QLabel::event(event);
    Remeasure();
    return done;
}

void TextLabel::Forget() {
    sizes_.clear();
    shaped_.clear();
}

void TextLabel::Remeasure() {
    // What was the same size in the old font may not be in the new one.
    if (shown_ != QLabel::text()) QLabel::setText(shown_);
}

void TextLabel::paintEvent(QPaintEvent* event) {
    if (!hadText_ || !MayKeepText()) {
        QLabel::paintEvent(event);
        return;
    }
    // As QLabel paints plain text: within the contents less the margin and
    // the indent, aligned for the text's own direction.
    QStyle* st = style();
    QPainter painter(this);
    drawFrame(&painter);
    const Qt::LayoutDirection direction = shown_.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    const int align = int(QStyle::visualAlignment(direction, alignment()));
    QRect r = contentsRect();
    const int mg = margin();
    r.adjust(mg, mg, -mg, -mg);
    int in = indent();
    if (in < 0 && frameWidth()) in = fontMetrics().horizontalAdvance(u'x') / 2 - mg;
    if (in > 0) {
        if (align & Qt::AlignLeft) r.setLeft(r.left() + in);
        if (align & Qt::AlignRight) r.setRight(r.right() - in);
        if (align & Qt::AlignTop) r.setTop(r.top() + in);
        if (align & Qt::AlignBottom) r.setBottom(r.bottom() - in);
    }
    QStyleOption opt;
    opt.initFrom(this);
    const int flags = align | (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
    if (shown_.isEmpty()) return;
    const bool plainPen =
        isEnabled() || (!st->styleHint(QStyle::SH_DitherDisabledText) && !st->styleHint(QStyle::SH_EtchDisabledText));
    const QTextLayout* shaped =
        direction == Qt::LeftToRight && !(align & Qt::AlignJustify) && plainPen ? Shaped(shown_) : nullptr;
    if (!shaped) {
        st->drawItemText(&painter, r, flags, opt.palette, isEnabled(), shown_, foregroundRole());
        return;
    }
    // Placed as QPainter::drawText places a single line: its box is the
    // line's ascent and descent high, aligned within the rectangle, and
    // clipped to it when it does not fit.
    painter.setPen(QPen(opt.palette.brush(foregroundRole()), painter.pen().widthF()));
    const QTextLine line = shaped->lineAt(0);
    const qreal height = line.ascent() + line.descent(), width = line.naturalTextWidth();
    qreal yoff = 0, xoff = 0;
    if (align & Qt::AlignBottom)
        yoff = r.height() - height;
    else if (align & Qt::AlignVCenter)
        yoff = (r.height() - height) / 2;
    if (align & Qt::AlignRight)
        xoff = r.width() - width;
    else if (align & Qt::AlignHCenter)
        xoff = (r.width() - width) / 2;
    const QRectF bounds(r.x() + xoff, r.y() + yoff, width, height);
    const bool clip = !QRectF(r).contains(bounds);
    if (clip) painter.setClipRect(r, Qt::IntersectClip);
    const qreal advance = line.horizontalAdvance();
    xoff = 0;
    if (align & Qt::AlignRight)
        xoff = r.width() - advance;
    else if (align & Qt::AlignHCenter)
        xoff = (r.width() - advance) / 2;
    line.draw(&painter, QPointF(r.x() + xoff, r.y() + yoff));
}

const QTextLayout* TextLabel::Shaped(const QString& text) {
    for (const QChar c : text)
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == u'&' || c == QChar(0x9c) || c == QChar::LineSeparator)
            return nullptr;
    auto it = shaped_.find(text);
    if (it == shaped_.end()) {
        if (shaped_.size() >= kKept) shaped_.clear();
        auto layout = std::make_shared<QTextLayout>(text, font(), this);
        QTextOption o;
        o.setTextDirection(Qt::LeftToRight);
        o.setAlignment(Qt::AlignLeft);
        layout->setTextOption(o);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        if (line.isValid()) {
            line.setLineWidth(0x01000000);
            line.setPosition(QPointF(0, 0));
        }
        layout->endLayout();
        it = shaped_.insert(text, std::move(layout));
    }
    return it->get();
}

const TextLabel::TextSizes& TextLabel::Sizes() const {
    auto it = sizes_.constFind(QLabel::text());
    if (it == sizes_.cend()) {
        if (sizes_.size() >= kKept) sizes_.clear();
        it = sizes_.insert(QLabel::text(), {QLabel::sizeHint(), QLabel::minimumSizeHint()});
    }
    return *it;
}
