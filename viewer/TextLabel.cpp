#include "TextLabel.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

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

bool TextLabel::MayKeepText() const {
    return textFormat() == Qt::PlainText && textInteractionFlags() == Qt::NoTextInteraction && !wordWrap() &&
           !buddy() && !style()->inherits("QStyleSheetStyle") && !QAccessible::isActive();
}

QSize TextLabel::sizeHint() const { return Sizes().hint; }

QSize TextLabel::minimumSizeHint() const { return Sizes().minimum; }

void TextLabel::changeEvent(QEvent* event) {
    const bool remeasure = event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange;
    if (remeasure) sizes_.clear();
    QLabel::changeEvent(event);
    // What was the same size in the old font may not be in the new one.
    if (remeasure && shown_ != QLabel::text()) QLabel::setText(shown_);
}

void TextLabel::paintEvent(QPaintEvent* event) {
    if (shown_ == QLabel::text()) {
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
    st->drawItemText(&painter, r, flags, opt.palette, isEnabled(), shown_, foregroundRole());
}

const TextLabel::TextSizes& TextLabel::Sizes() const {
    auto it = sizes_.constFind(QLabel::text());
    if (it == sizes_.cend()) {
        if (sizes_.size() >= kKept) sizes_.clear();
        it = sizes_.insert(QLabel::text(), {QLabel::sizeHint(), QLabel::minimumSizeHint()});
    }
    return *it;
}
