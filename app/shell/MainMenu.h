// The main window's menu bar and the status item (tray icon) with its menu.
//
// Every item sends one command of the main window controller, which also enables and checks
// the items (its menu validation), or one action of the shell. The shell's actions come in
// as plain functions so that the menus need nothing of the application object itself.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QMenuBar;
class ZibWindowController;
class StatusItem;

namespace MainMenu {

// What the shell answers itself. An item whose function is empty is still there and does
// nothing when chosen.
struct ShellActions {
  std::function<void()> about;     // the About box
  std::function<void()> notices;   // the open-source notices
  std::function<void()> openMain;  // brings the main window back (status item)
  std::function<void()> quit;      // the quit request; the shell stops a recording first
};

// Builds the menu bar once and installs it on the main window: capture (ending in Quit,
// Ctrl+Q), edit, recording, settings and help (About and the notices). There is no
// application menu and no Window menu. Call it once the main window controller exists.
QMenuBar* build(ZibWindowController& main, const ShellActions& shell);

// Creates the status item with its menu: the four captures, record and recording frame
// aimed at the controller itself (so they work while the main window is hidden), "open"
// and quit from the shell. Works whether or not the desktop has a tray.
std::unique_ptr<StatusItem> buildStatusItem(ZibWindowController& main, const ShellActions& shell);

// A plain translation or a fixed text as a Qt menu title: "&" doubled so that Qt shows it
// instead of taking it as a mnemonic. (M() already removes every "&".)
QString plainTitle(const QString& text);

}  // namespace MainMenu
