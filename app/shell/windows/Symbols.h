// Small monochrome glyphs for buttons and menu items, painted by the program itself and keyed
// by symbol name ("rectangle", "oval", ...). An unknown name gives an empty image.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

// A px x px image, transparent around the glyph drawn in `color`.
QImage SymbolImage(const QString& name, const QColor& color, int px);
// The glyph at 16, 24 and 32 pixels; a null icon for an unknown name.
QIcon SymbolIcon(const QString& name, const QColor& color = QColor(0, 0, 0, 217));
// Whether a glyph of that name exists.
bool SymbolKnown(const QString& name);
