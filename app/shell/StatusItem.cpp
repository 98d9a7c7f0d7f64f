#include <shell/StatusItem.h>

#include <shell/windows/Symbols.h>

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>

StatusItem::StatusItem(std::unique_ptr<QMenu> menu, QObject* parent) : QObject(parent), menu_(std::move(menu)) {
  icon_ = new QSystemTrayIcon(this);
  const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
  icon_->setIcon(SymbolIcon(QStringLiteral("camera.viewfinder"), ink));
  icon_->setToolTip(QStringLiteral("Jorvane Zib"));
  icon_->setContextMenu(menu_.get());
  // A click shows the menu, whichever button it was.
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::MiddleClick) menu_->popup(QCursor::pos());
  });
  icon_->show();
}

StatusItem::~StatusItem() {
  // The icon must let go of the menu before the menu goes.
  delete icon_;
  icon_ = nullptr;
}

bool StatusItem::shown() const { return QSystemTrayIcon::isSystemTrayAvailable() && icon_ && icon_->isVisible(); }
