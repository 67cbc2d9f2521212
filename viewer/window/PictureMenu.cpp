#include "PictureMenu.h"

#include <QMenu>
#include <QWidget>

#include <algorithm>

PictureMenu::PictureMenu(QWidget* picture) : QObject(picture), picture_(picture) {
    picture_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(picture_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { Popup(picture_->mapToGlobal(at)); });
}

PictureMenu::~PictureMenu() = default;

void PictureMenu::AddSection(int place, Section section) {
    if (!section) return;
    sections_.push_back({place, int(sections_.size()), std::move(section)});
    std::stable_sort(sections_.begin(), sections_.end(),
                     [](const Entry& a, const Entry& b) { return a.place < b.place; });
}

std::unique_ptr<QMenu> PictureMenu::Build() const {
    auto menu = std::make_unique<QMenu>(picture_);
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        const Entry& e = sections_[i];
        // A line between places (sections at one place form one group),
        // never at the top or doubled when a section added nothing.
        if (i > 0 && sections_[i - 1].place != e.place && !menu->isEmpty() && !menu->actions().back()->isSeparator())
            menu->addSeparator();
        e.section(*menu);
    }
    if (!menu->isEmpty() && menu->actions().back()->isSeparator()) menu->removeAction(menu->actions().back());
    return menu;
}

void PictureMenu::Popup(const QPoint& global) {
    if (open_) open_->close();
    QMenu* menu = Build().release();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    open_ = menu;
    connect(menu, &QObject::destroyed, this, [this, menu] {
        if (open_ == menu) open_ = nullptr;
    });
    emit aboutToPopup(menu);
    menu->popup(global);
}
