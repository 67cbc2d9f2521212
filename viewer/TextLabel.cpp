#include "TextLabel.h"

#include <QEvent>

TextLabel::TextLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

QSize TextLabel::sizeHint() const { return Sizes().hint; }

QSize TextLabel::minimumSizeHint() const { return Sizes().minimum; }

void TextLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) sizes_.clear();
    QLabel::changeEvent(event);
}

const TextLabel::TextSizes& TextLabel::Sizes() const {
    auto it = sizes_.constFind(text());
    if (it == sizes_.cend()) {
        if (sizes_.size() >= kKept) sizes_.clear();
        it = sizes_.insert(text(), {QLabel::sizeHint(), QLabel::minimumSizeHint()});
    }
    return *it;
}
