#include "textraster.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

namespace zibmac {
namespace {

static_assert(sizeof(wchar_t) == 4, "wide texts carry one code point per wchar_t");

constexpr int64_t kMaxMaskBytes = 67108864;
// At 72 dots per inch one point is one pixel, so point sizes below are pixel sizes.
constexpr int kDotsPerMeter72 = 2835;
constexpr int kMaxScaledPx = 4000;

QImage Device(int w, int h) {
  QImage img(w, h, QImage::Format_Alpha8);
  img.setDotsPerMeterX(kDotsPerMeter72);
  img.setDotsPerMeterY(kDotsPerMeter72);
  return img;
}

int ToInt(double v) { return v >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(v); }

bool Rasterise(const std::wstring& text, int px, int& w, int& h, std::vector<uint8_t>& mask) {
  if (px < 1 || text.empty()) return false;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;

  const QString all = QString::fromUcs4(reinterpret_cast<const char32_t*>(text.data()),
                                        static_cast<qsizetype>(text.size()));
  const QStringList lines = all.split(u'\n', Qt::KeepEmptyParts);

  // Qt rounds font sizes to whole pixels, but the em is 0.8 x px = 4 px / 5 exactly: lay
  // out at k times that size (a whole number) and scale metrics and drawing down by k.
  // Beyond a few thousand pixels the rounding no longer matters.
  const bool whole = px % 5 == 0 || px > kMaxScaledPx;
  const double k = whole ? 1.0 : 5.0;
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (whole)
    font.setPointSizeF(0.8 * px);
  else
    font.setPixelSize(4 * px);
  font.setStyleStrategy(QFont::PreferAntialias);
  const QImage measure = Device(1, 1);

  // Each line is laid out once and drawn from the same layout. Left-aligned in absolute
  // terms, so right-to-left lines also start at the pen position.
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
  // Tab stops in the layout's units (k times the mark's pixels). Qt scales the distance by
  // this device's resolution against the screen's, so the factor is measured: a tab from
  // the line's start to a stop far away.
  {
    QTextOption probeOption = option;
    probeOption.setTabStopDistance(1000);
    QTextLayout probe(QStringLiteral("\t"), font, &measure);
    probe.setTextOption(probeOption);
    probe.beginLayout();
    QTextLine tl = probe.createLine();
    if (tl.isValid()) tl.setLineWidth(1e6);
    probe.endLayout();
    const double factor = tl.isValid() ? tl.horizontalAdvance() / 1000 : 1.0;
    option.setTabStopDistance(kTextTabPx * k / (factor > 0 ? factor : 1.0));
  }
  std::vector<std::unique_ptr<QTextLayout>> layouts;
  double maxW = 0;
  for (QString line : lines) {
    if (line.isEmpty()) {
      layouts.emplace_back();
      continue;
    }
    // Qt ends a layout line at U+2028 and would drop the rest of the text; only "\n"
    // starts a new line here, so the separator stays in its line as an invisible mark.
    line.replace(QChar::LineSeparator, QChar(0x200B));
    auto layout = std::make_unique<QTextLayout>(line, font, &measure);
    layout->setTextOption(option);
    layout->beginLayout();
    QTextLine tl = layout->createLine();
    if (tl.isValid()) {
      tl.setLineWidth(1e6);
      tl.setPosition(QPointF(0, 0));
    }
    layout->endLayout();
    if (tl.isValid()) maxW = std::max(maxW, tl.horizontalAdvance() / k);
    layouts.push_back(std::move(layout));
  }

  const QFontMetricsF fm(font, &measure);
  const double a = fm.ascent() / k;
  const double d = fm.descent() / k;
  // Qt may report a negative leading; the line-height rule expects extra space only.
  const double l = std::max(0.0, fm.leading() / k);
  const double lineH = std::max(static_cast<double>(px), std::ceil(a + d + l));

  const double wd = std::ceil(maxW) + 2;
  const double hd = std::max(1.0, std::trunc(lineH * static_cast<double>(lines.size())));
  w = ToInt(wd);
  h = ToInt(hd);
  if (wd * hd > static_cast<double>(kMaxMaskBytes)) return false;

  QImage img = Device(w, h);
  if (img.isNull()) return false;
  img.fill(0);
  {
    QPainter p(&img);
    if (!p.isActive()) return false;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setPen(Qt::black);
    p.scale(1 / k, 1 / k);
    for (size_t i = 0; i < layouts.size(); ++i) {
      if (!layouts[i]) continue;
      const QTextLine tl = layouts[i]->lineAt(0);
      if (!tl.isValid()) continue;
      const double baseline = static_cast<double>(i) * lineH + (lineH - (a + d)) / 2 + a;
      tl.draw(&p, QPointF(k, baseline * k - tl.ascent()));
    }
  }
  mask.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  for (int y = 0; y < h; ++y)
    std::memcpy(mask.data() + static_cast<size_t>(y) * static_cast<size_t>(w), img.constScanLine(y),
                static_cast<size_t>(w));
  return true;
}

}  // namespace

zibedit::TextRaster CoreTextRaster() { return Rasterise; }

}  // namespace zibmac
