// Stand-in until the tool bar code lands: it defines rebuildBar() in its own file and
// removes this one.
#include "ZibWindowController.h"

void ZibWindowController::rebuildBar() {}
