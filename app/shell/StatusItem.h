// The status item: a tray icon with the short menu of captures and recording. When the
// desktop has no tray the object and its menu still exist; the icon just shows nowhere.
#pragma once

#include <QObject>

#include <memory>

class QMenu;
class QSystemTrayIcon;

class StatusItem : public QObject {
  Q_OBJECT

 public:
  // Takes the menu; the icon shows it when clicked.
  StatusItem(std::unique_ptr<QMenu> menu, QObject* parent = nullptr);
  ~StatusItem() override;

  QSystemTrayIcon* icon() const { return icon_; }
  QMenu* menu() const { return menu_.get(); }
  // Whether the desktop has a tray the icon is shown in.
  bool shown() const;

 private:
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_ = nullptr;
};
