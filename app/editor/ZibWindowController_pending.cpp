// Stand-ins for the steps that need the side windows (the permission guide)
// until it is built.
#include "ZibWindowController.h"

void ZibWindowController::showPermissionGuide() {}
