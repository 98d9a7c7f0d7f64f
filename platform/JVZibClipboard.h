// One image on the system clipboard, without the main thread waiting for its encoding.
//
// copyImage (main thread) takes the clipboard at once and promises image/png and, where Qt
// writes TIFF, image/tiff. A worker encodes the PNG from the pixels at once; the TIFF is
// encoded from them when it is first asked for (few programs here ask for it, and made at
// once it would hold a second copy of every pixel). The main thread hears when each is ready. Another program's paste that comes before its bytes exist is held
// back and answered as soon as they do: on X11 the request is kept from Qt's clipboard and
// handed to it again once the bytes are there, so Qt answers it in full, large images
// included (the X protocol sets no time limit on an owner's answer). A read from inside
// this process, and Qt's hand-over to a clipboard manager when the program ends, wait for
// the bytes instead. On other platforms every early paste waits likewise.
//
// A later copy replaces an earlier one at once, ready or not: held pastes get the later
// image, and the earlier one's bytes are dropped whenever they come.
#pragma once

#include <QImage>
#include <QObject>

#include <functional>

namespace JVZibClipboard {

// Main thread. False when the image is empty or too large to encode, or when the clipboard
// could not be taken. `failed` runs on the main thread, unless `context` is gone, should
// the encoding fail later while this copy is still the clipboard's (it is then cleared).
bool copyImage(const QImage& image, QObject* context = nullptr, std::function<void()> failed = {});

// True while the newest copy's PNG, or a TIFF asked for, is not made yet.
bool busy();
// Pastes from other programs waiting for bytes now (tests).
int heldPastes();

}  // namespace JVZibClipboard
