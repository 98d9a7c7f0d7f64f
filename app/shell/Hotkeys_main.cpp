// The keys bound to the main window controller's commands.
#include "Hotkeys.h"

#include <editor/ZibWindowController.h>

#include <QPointer>

#include <cstring>

// Hands the general overload two closures that tell the keys apart by name. A name that matches
// none of the four tests, as "recshot" does, takes the still shot.
void Hotkeys::registerKeys(ZibWindowController* main) {
  QPointer<ZibWindowController> weak(main);
  registerKeys(
      main,
      [weak](const char* name) {
        // Both closures outlive this call, so each checks the weak pointer first.
        if (!weak) return;
        if (std::strcmp(name, "region") == 0)
          weak->capture(ZibKind::region(), true);
        else if (std::strcmp(name, "window") == 0)
          weak->capture(ZibKind::window(), true);
        else if (std::strcmp(name, "rec") == 0)
          weak->recToggle();
        else if (std::strcmp(name, "pause") == 0)
          weak->recPause();
        else
          weak->recShot();
      },
      [weak](const QString& sentence) {
        if (weak) weak->setNote(sentence);
      });
}
