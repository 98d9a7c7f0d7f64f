// Cost of push, undo and redo on a 3840 x 2160 capture carrying 200 live marks. Undo and
// redo re-render the whole image from the base, one Apply per live mark, so these
// figures are what a canvas pays for every step back and forth.
#include <zibedit/doc.h>

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using zibedit::Color;
using zibedit::Doc;
using zibedit::Image;
using zibedit::Op;
using zibedit::Pt;

constexpr int32_t kW = 3840;
constexpr int32_t kH = 2160;
const zibedit::TextRaster kNoText{};

Image Capture() {
  Image img;
  img.w = kW;
  img.h = kH;
  img.px.resize(static_cast<std::size_t>(kW) * kH * 3);
  for (std::size_t i = 0; i < img.px.size(); ++i) img.px[i] = static_cast<uint8_t>(i * 31 / 7);
  return img;
}

// A mix of what users draw: strokes, boxes and arrows scattered over the screen; with
// `areas`, every tenth mark is a mosaic or an eraser stroke instead, and the eraser
// makes each re-render carry a clean copy of the capture along.
Op MarkNo(int i, bool areas) {
  Op op;
  const int32_t x = (i * 397) % (kW - 300) + 20;
  const int32_t y = (i * 211) % (kH - 200) + 20;
  op.color = Color{static_cast<uint8_t>(i * 40), 60, 200};
  op.width = 3 + i % 3 * 2;
  if (areas && i % 10 == 9) {
    op.tool = i % 20 == 9 ? zibedit::Tool::mosaic : zibedit::Tool::eraser;
    op.width = op.tool == zibedit::Tool::mosaic ? 0 : 12;
    if (op.tool == zibedit::Tool::mosaic) op.pts = {Pt{x, y}, Pt{x + 240, y + 140}};
    else for (int k = 0; k < 30; ++k) op.pts.push_back(Pt{x + k * 8, y + k * 4});
    return op;
  }
  switch (i % 4) {
    case 0:
      op.tool = zibedit::Tool::pen;
      for (int k = 0; k < 40; ++k) op.pts.push_back(Pt{x + k * 6, y + (k * k) % 50});
      break;
    case 1:
      op.tool = zibedit::Tool::rect;
      op.pts = {Pt{x, y}, Pt{x + 260, y + 150}};
      break;
    case 2:
      op.tool = zibedit::Tool::arrow;
      op.pts = {Pt{x, y}, Pt{x + 220, y + 120}};
      break;
    default:
      op.tool = zibedit::Tool::ellipse;
      op.pts = {Pt{x, y}, Pt{x + 200, y + 140}};
      break;
  }
  return op;
}

struct Loaded {
  Image img = Capture();
  Doc doc;
  bool areas;
  explicit Loaded(const benchmark::State& state) : areas(state.range(0) != 0) {
    for (int i = 0; i < 200; ++i) doc.Push(img, MarkNo(i, areas), kNoText);
  }
};

// Each push at the limit also bakes the oldest mark into the base.
void BM_PushAtLimit(benchmark::State& state) {
  Loaded d(state);
  int i = 200;
  for (auto _ : state) benchmark::DoNotOptimize(d.doc.Push(d.img, MarkNo(i++, d.areas), kNoText));
}
BENCHMARK(BM_PushAtLimit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Undo(benchmark::State& state) {
  Loaded d(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.doc.Undo(d.img, kNoText));
    state.PauseTiming();
    d.doc.Redo(d.img, kNoText);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Undo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Redo(benchmark::State& state) {
  Loaded d(state);
  for (auto _ : state) {
    state.PauseTiming();
    d.doc.Undo(d.img, kNoText);
    state.ResumeTiming();
    benchmark::DoNotOptimize(d.doc.Redo(d.img, kNoText));
  }
}
BENCHMARK(BM_Redo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// An arrow-key nudge: merged into one step, yet a full re-render each time.
void BM_Nudge(benchmark::State& state) {
  Loaded d(state);
  const uint32_t id = d.doc.Ops()[100].id;
  int32_t dir = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.doc.Translate(d.img, id, dir, 0, kNoText, true, true));
    dir = -dir;
  }
}
BENCHMARK(BM_Nudge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor under every re-render: copying the base with no mark drawn.
void BM_CopyBase(benchmark::State& state) {
  Loaded d(state);
  Image out = d.img;
  for (auto _ : state) {
    out = d.doc.Base();
    benchmark::DoNotOptimize(out.px.data());
  }
}
BENCHMARK(BM_CopyBase)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
