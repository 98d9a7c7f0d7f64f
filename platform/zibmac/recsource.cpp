/*
 * Picks a recording's picture and sound sources; both functions ask SynthActive first, so
 * synthetic pictures always go with synthetic tones.
 */
#include "recsource.h"

#include "capture.h"
#include "recgrab.h"
#include "recpulse.h"
#include "recsound.h"
#include "recsynth.h"
#include "synth.h"
#include "wlcapture.h"
#include "wlrecsource.h"

namespace zibmac {

std::unique_ptr<FrameSource> MakeFrameSource(const RecSource& src) {
  if (SynthActive()) return std::make_unique<SynthSource>();
  if (wayland::Active()) return std::make_unique<PortalSource>(src);
  // SnapScreens runs here, on the calling thread, because Open and the later steps run on another
  // one.
  return std::make_unique<GrabSource>(SnapScreens(), src.uncovering);
}

std::unique_ptr<SoundSource> MakeSoundSource() {
  if (SynthActive()) return std::make_unique<SynthTones>();
  return std::make_unique<PulseCapture>();
}

}  // namespace zibmac
