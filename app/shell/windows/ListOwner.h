// The side of the main window that the capture list works on, so that the list needs
// nothing of the window code above it.
#pragma once

#include <shell/windows/Shot.h>

#include <QList>
#include <QString>
#include <QUrl>

#include <vector>

class QObject;

// What the capture list asks of the window that keeps the records (the main window).
class ListOwner {
 public:
  // The object whose end unbinds the list (the owner's window).
  virtual QObject* listObject() = 0;
  // Every capture record of the run, oldest first; the list removes records from it in place.
  virtual std::vector<ShotPtr>& listShots() = 0;
  // The record shown for editing, or none.
  virtual ShotPtr listStage() const = 0;
  // Ends text being typed on the staged record, where it was typed.
  virtual void commitStageText() = 0;
  virtual void setNote(const QString& text) = 0;
  virtual void showStage(const ShotPtr& shot) = 0;
  virtual void bringUp() = 0;
  virtual int saveSelected(const std::vector<ShotPtr>& list, const QString& dir) = 0;
  // Where a folder chooser for saving starts: where save-as starts.
  virtual QString saveFolderStart() const = 0;
  virtual int copyFiles(const std::vector<ShotPtr>& list) = 0;
  virtual QList<QUrl> dragOutURLs(const std::vector<ShotPtr>& list) = 0;

 protected:
  ~ListOwner() = default;
};
