/*
 * Switches `driving` off and resets five stored values, so none carries over.
 */
#include "SelfTest.h"

namespace SelfTest {

void resetHooks() {
  driving = false;
  textAnswer.reset();
  saveAsAnswer.reset();
  folderAnswer.reset();
  customSize.reset();
  outDir.reset();
}

}  // namespace SelfTest
