// Cost of drawing one mark of each tool on a 3840 x 2160 capture.
#include <zibedit/draw.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using zibedit::Image;
using zibedit::Op;
using zibedit::Pt;
using zibedit::Tool;

constexpr int32_t kW = 3840;
constexpr int32_t kH = 2160;

Image Capture() {
  Image img;
  img.w = kW;
  img.h = kH;
  img.px.resize(size_t{kW} * kH * 3);
  // Gives bytes from 0 to 250 that change from one to the next, so the image is not a flat colour.
  for (size_t i = 0; i < img.px.size(); ++i) img.px[i] = static_cast<uint8_t>(i * 7 % 251);
  return img;
}

// A wavy stroke of n samples across most of the image.
std::vector<Pt> Stroke(int n) {
  std::vector<Pt> pts;
  for (int i = 0; i < n; ++i) {
    // Runs from 0 to 1 inclusive, so n must be at least 2. The stroke spans x from 200 to 3600 and
    // stays within 600 of y = 1080.
    const double t = static_cast<double>(i) / (n - 1);
    pts.push_back({static_cast<int32_t>(200 + t * 3400),
                   static_cast<int32_t>(1080 + 600 * std::sin(t * 12))});
  }
  return pts;
}

Op Mark(Tool tool, int32_t width, bool fill) {
  Op op;
  op.tool = tool;
  op.width = width;
  op.fill = fill;
  if (tool == Tool::pen || tool == Tool::marker || tool == Tool::eraser) {
    op.pts = Stroke(400);
  } else if (tool == Tool::text) {
    op.pts = {{400, 300}};
    op.text = L"Jorvane Zib benchmark text";
    op.textPx = 48;
  } else {
    op.pts = {{300, 200}, {3400, 1500}};  // a balloon tail still fits below
  }
  return op;
}

// Makes the mask by arithmetic instead of drawing a font, so font work stays out of the timing.
// The 26 characters at 48 give a mask of 624 x 60.
bool Raster(const std::wstring& text, int32_t px, int32_t& w, int32_t& h,
            std::vector<uint8_t>& mask) {
  w = static_cast<int32_t>(text.size()) * px / 2;
  h = px + px / 4;
  mask.resize(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : i * 13);
  return true;
}

void BM_Draw(benchmark::State& state) {
  const auto tool = static_cast<Tool>(state.range(0));
  const auto width = static_cast<int32_t>(state.range(1));
  const bool fill = state.range(2) != 0;
  const Image clean = Capture();
  Image img = clean;
  const Op op = Mark(tool, width, fill);
  const zibedit::TextRaster raster = Raster;
  for (auto _ : state) {
    // A crop starts from the full capture each time, with the copy kept off the clock. The other
    // tools draw on over the same image.
    if (tool == Tool::crop) {
      state.PauseTiming();
      img = clean;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(zibedit::Apply(img, op, raster, &clean));
    // Makes the compiler treat the pixel writes as observed, so it cannot drop them.
    benchmark::ClobberMemory();
  }
}

void Tools(benchmark::internal::Benchmark* b) {
  b->ArgNames({"tool", "width", "fill"});
  // Fifteen tools at two widths make 30 runs, and the filled ones below add 6. The argument order
  // must match the range indexes in BM_Draw.
  for (int t = 1; t <= 15; ++t) {
    for (int w : {3, 12}) b->Args({t, w, 0});
  }
  for (int t : {2, 7, 8, 12, 13, 14}) b->Args({t, 3, 1});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Draw)->Apply(Tools);

}  // namespace
