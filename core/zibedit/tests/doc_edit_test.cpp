// Hit test and edits of existing marks, their history, and refused edits.
#include "doc_fixture.h"

#include <limits>

namespace zibedit {
namespace {

using namespace doctest;

// Takes the mark by value, so the caller's copy keeps its points and serves again for the next
// expected picture. Only the points shift; width, colour and a measured text size stay as they
// are. The sums are plain int32_t additions, so offsets must be small enough not to overflow.
Op Moved(Op op, int32_t dx, int32_t dy) {
  for (Pt& p : op.pts) p = Pt{p.x + dx, p.y + dy};
  return op;
}

// ---- hit test -------------------------------------------------------------------------

struct HitCase {
  // Printed when the case fails, since a failure inside the loop gives no other clue to which row
  // it was.
  const char* what;
  Pt at;
  double zoom;
  // An index into the ids collected by the test rather than an id, because ids are only known once
  // the marks are pushed.
  int want;  // index of the expected mark, -1 for none
};

// The margin is 6 / zoom image pixels, rounded up, counted from the last covered pixel. The large
// box ends at 60, so zoom 1 reaches 66, zoom 2 reaches 63, zoom 0.5 reaches 72, and zoom 4 gives
// 1.5, rounded to 2, hence 62. At (12, 12) only the large box answers, as the small one starts at
// 20 and reaches back to 14. The tiniest zoom makes 6 / zoom infinite in a double, which must
// still count as a hit.
TEST(DocHitTest, BoxesUseSixScreenPixelsAndPreferTheSmallest) {
  Image img = Filled(100, 100, 255);
  Doc doc;
  const uint32_t a = doc.Push(img, Mark(Tool::rect, {{10, 10}, {60, 60}}), kNoText);
  const uint32_t b = doc.Push(img, Mark(Tool::rect, {{20, 20}, {30, 30}}), kNoText);
  const uint32_t ids[] = {a, b};
  const HitCase cases[] = {
      {"inside both", {25, 25}, 1, 1},
      {"outside the small one's margin", {12, 12}, 1, 0},
      {"last pixel of the margin", {66, 66}, 1, 0},
      {"one beyond", {67, 67}, 1, -1},
      {"zoom 2 margin", {63, 63}, 2, 0},
      {"zoom 2 beyond", {64, 64}, 2, -1},
      {"zoom 0.5 margin", {72, 72}, 0.5, 0},
      {"zoom 0.5 beyond", {73, 73}, 0.5, -1},
      {"zoom 4 rounds the margin up", {62, 62}, 4, 0},
      {"zoom 4 beyond", {63, 63}, 4, -1},
      {"zero zoom counts as 1", {66, 66}, 0, 0},
      {"negative zoom counts as 1", {67, 67}, -3, -1},
      // Zoomed out without bound, six screen pixels cover any distance on the image.
      {"vanishing zoom", {100000, -70000}, 1e-300, 1},
      {"smallest zoom there is", {-2000000000, 2000000000}, 5e-324, 1},
      {"tiny zoom", {1000, 1000}, 1e-20, 1},
  };
  for (const HitCase& c : cases) {
    // HitTest reports a miss as id 0, which no mark carries, so -1 maps to 0 here.
    const uint32_t want = c.want < 0 ? 0u : ids[c.want];
    EXPECT_EQ(doc.HitTest(c.at, c.zoom, kNoText), want) << c.what;
  }
}

// The rectangle and the ellipse share the same corners, so their areas tie and stacking order
// decides. The text box is 18 x 10 at (60, 60), far smaller than the 100 x 100 rectangle around
// it. At (90, 10) that rectangle is the only candidate, because the first two marks reach no
// further than 46.
TEST(DocHitTest, EqualAreasGoToTheLaterMarkAndTextBeatsTheBoxAroundIt) {
  const TextRaster raster = BlockRaster();
  Image img = Filled(100, 100, 255);
  Doc doc;
  doc.Push(img, Mark(Tool::rect, {{10, 10}, {40, 40}}), raster);
  const uint32_t later = doc.Push(img, Mark(Tool::ellipse, {{10, 10}, {40, 40}}), raster);
  EXPECT_EQ(doc.HitTest({25, 25}, 1, raster), later);
  const uint32_t big = doc.Push(img, Mark(Tool::rect, {{0, 0}, {99, 99}}), raster);
  const uint32_t text = doc.Push(img, TextOp({60, 60}, L"ab", 10), raster);
  EXPECT_EQ(doc.HitTest({62, 62}, 1, raster), text);
  EXPECT_EQ(doc.HitTest({90, 10}, 1, raster), big);
}

// Extents as wide as the coordinate range still compare by area: the small mark wins.
TEST(DocHitTest, HugeMarksDoNotHideSmallOnes) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // Each side spans 2^32 - 10 pixels, so the area is just under 2^64 and does not fit a signed
  // 64-bit integer. A wrapped area would come out negative or small and beat the real small mark.
  const Op huge = Mark(Tool::rect, {{kMin + 5, kMin + 5}, {kMax - 5, kMax - 5}});
  // The span from kMin to kMax is wider than an int32_t can hold, although the height is only 91
  // rows. It catches a width computed in 32 bits.
  const Op wide = Mark(Tool::ellipse, {{kMin, 0}, {kMax, 90}});
  const Op small = Mark(Tool::rect, {{10, 10}, {20, 20}});
  struct Case {
    const char* what;
    std::vector<Op> marks;
    // The position within marks, whatever the push order. Putting the small mark first, second and
    // in the middle shows that its area decides and not its place in the stack.
    int want;  // index of the mark that must be picked at (15, 15)
  } cases[] = {
      {"huge first", {huge, small}, 1},
      {"huge last", {small, huge}, 0},
      {"wide and huge", {wide, huge}, 0},
      {"huge then wide", {huge, wide}, 1},
      {"all three", {huge, small, wide}, 1},
  };
  for (const Case& c : cases) {
    Image img = Filled(100, 100, 255);
    Doc doc;
    std::vector<uint32_t> ids;
    // None of these marks may shift the canvas origin, or (15, 15) would no longer lie on the
    // small rectangle. Growth beyond kMaxCanvasSide is not done, which keeps the huge ones from
    // doing so.
    for (const Op& op : c.marks) ids.push_back(doc.Push(img, op, kNoText));
    EXPECT_EQ(doc.HitTest({15, 15}, 1, kNoText), ids[static_cast<std::size_t>(c.want)]) << c.what;
  }
}

// The distance is measured to the stroke itself, not to its box. For the single point at (50, 50),
// (54, 54) is about 5.7 away and hits, while (55, 55) is about 7.1 away and misses, though a box
// with a margin of 6 would include it. The line of width 8 reaches 8 / 2 + 4 = 8 pixels past its
// end at 60, hence 68 but not 69. An arrow is wider near its tip, where 24 pixels to the side
// still hit, yet 10 pixels beside the tail miss.
TEST(DocHitTest, StrokesUseTheirWidthPlusFourScreenPixels) {
  struct Case {
    const char* what;
    Op mark;
    Pt at;
    bool hit;
  } cases[] = {
      {"pen at 6", Mark(Tool::pen, {{10, 50}, {90, 50}}, 1), {50, 56}, true},
      {"pen at 7", Mark(Tool::pen, {{10, 50}, {90, 50}}, 1), {50, 57}, false},
      {"marker at 10", Mark(Tool::marker, {{10, 50}, {90, 50}}, 3), {50, 60}, true},
      {"marker at 11", Mark(Tool::marker, {{10, 50}, {90, 50}}, 3), {50, 61}, false},
      {"single pen point", Mark(Tool::pen, {{50, 50}}, 1), {54, 54}, true},
      {"single pen point, far", Mark(Tool::pen, {{50, 50}}, 1), {55, 55}, false},
      {"line end", Mark(Tool::line, {{10, 50}, {60, 50}}, 8), {68, 50}, true},
      {"line beyond end", Mark(Tool::line, {{10, 50}, {60, 50}}, 8), {69, 50}, false},
      {"arrow head beside the tip", Mark(Tool::arrow, {{10, 50}, {70, 50}}, 4), {70, 74}, true},
      {"arrow beyond the head", Mark(Tool::arrow, {{10, 50}, {70, 50}}, 4), {70, 75}, false},
      {"arrow tail is no head", Mark(Tool::arrow, {{10, 50}, {70, 50}}, 4), {10, 60}, false},
  };
  for (const Case& c : cases) {
    Image img = Filled(100, 100, 255);
    Doc doc;
    // A fresh document and image per case, so no other stroke can answer in place of the one under
    // test.
    const uint32_t id = doc.Push(img, c.mark, kNoText);
    EXPECT_EQ(doc.HitTest(c.at, 1, kNoText), c.hit ? id : 0u) << c.what;
  }
}

TEST(DocHitTest, CropEraserAndNoneAreNeverPickedOrEdited) {
  Image img = Filled(100, 100, 255);
  Doc doc;
  const uint32_t none = doc.Push(img, Mark(Tool::none, {{10, 10}, {30, 30}}), kNoText);
  const uint32_t eraser = doc.Push(img, Mark(Tool::eraser, {{10, 10}, {50, 10}}, 5), kNoText);
  // Corners are inclusive, so 0 to 79 leaves a canvas 80 pixels wide. The origin stays at (0, 0),
  // which keeps the points probed below on the earlier marks.
  const uint32_t crop = doc.Push(img, Mark(Tool::crop, {{0, 0}, {79, 79}}), kNoText);
  ASSERT_EQ(img.w, 80);
  for (Pt p : {Pt{20, 20}, Pt{30, 10}, Pt{40, 40}}) EXPECT_EQ(doc.HitTest(p, 1, kNoText), 0u);
  // Remove is among the refused calls, so each mark is still there for the SetColor that follows
  // it.
  for (uint32_t id : {none, eraser, crop}) {
    EXPECT_FALSE(doc.Translate(img, id, 3, 3, kNoText, false, false));
    EXPECT_FALSE(doc.Scale(img, id, Box{0, 0, 10, 10}, Box{0, 0, 20, 20}, kNoText));
    EXPECT_FALSE(doc.Remove(img, id, kNoText));
    EXPECT_FALSE(doc.SetColor(img, id, Color{1, 2, 3}, kNoText));
  }
  // The three pushes are recorded even though their marks cannot be edited, and the refused calls
  // have added no step.
  EXPECT_EQ(doc.HistCount(), 3u);
}

// ---- moves and nudges ----------------------------------------------------------------

TEST(DocEdit, NudgesMergeIntoOneUndoStep) {
  const Image capture = Gradient(60, 60);
  Image img = capture;
  Doc doc;
  const Op rect = Mark(Tool::rect, {{10, 10}, {20, 20}}, 2, Color{255, 0, 0});
  const uint32_t id = doc.Push(img, rect, kNoText);
  const Image pushed = img;
  // The last two arguments are nudge and merge. With both set, a further nudge of the same mark
  // joins the step on top of the history, so three calls leave two entries: the push and one move
  // by 3.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(doc.Translate(img, id, 1, 0, kNoText, true, true));
  EXPECT_EQ(doc.HistCount(), 2u);
  EXPECT_TRUE(SamePixels(img, Scratch(capture, {Moved(rect, 3, 0)})));
  ExpectConsistent(doc, img, kNoText);

  ASSERT_TRUE(doc.Undo(img, kNoText));
  EXPECT_TRUE(SamePixels(img, pushed));
  ASSERT_TRUE(doc.Redo(img, kNoText));
  EXPECT_TRUE(SamePixels(img, Scratch(capture, {Moved(rect, 3, 0)})));
  // Leaves the merged move waiting as a redo, which is the state the next nudge has to cope with.
  ASSERT_TRUE(doc.Undo(img, kNoText));

  // With a redo pending the nudge starts a new step (and drops the redo).
  ASSERT_TRUE(doc.Translate(img, id, 0, 1, kNoText, true, true));
  EXPECT_EQ(doc.HistCount(), 2u);
  EXPECT_EQ(doc.RedoCount(), 0u);
  ASSERT_TRUE(doc.Translate(img, id, 0, 1, kNoText, true, true));
  EXPECT_EQ(doc.HistCount(), 2u);
  // A drag is its own step, and a nudge after it too.
  ASSERT_TRUE(doc.Translate(img, id, 5, 5, kNoText, false, true));
  EXPECT_EQ(doc.HistCount(), 3u);
  ASSERT_TRUE(doc.Translate(img, id, 1, 0, kNoText, true, true));
  EXPECT_EQ(doc.HistCount(), 4u);
  // Without merge every nudge counts.
  ASSERT_TRUE(doc.Translate(img, id, 1, 0, kNoText, true, false));
  EXPECT_EQ(doc.HistCount(), 5u);
  // The offsets still in force add up to (7, 7): two nudges down give (0, 2), the drag makes it
  // (5, 7), and the last two nudges to the right add 2.
  EXPECT_TRUE(SamePixels(img, Scratch(capture, {Moved(rect, 7, 7)})));

  // Three undos take back the unmerged nudge, the nudge after the drag and the drag itself. What
  // remains is the merged pair of downward nudges, one step worth (0, 2).
  ASSERT_TRUE(doc.Undo(img, kNoText));
  ASSERT_TRUE(doc.Undo(img, kNoText));
  ASSERT_TRUE(doc.Undo(img, kNoText));
  EXPECT_TRUE(SamePixels(img, Scratch(capture, {Moved(rect, 0, 2)})));
}

TEST(DocEdit, NudgeDoesNotMergeWhileARedoIsPending) {
  Image img = Gradient(60, 60);
  Doc doc;
  const uint32_t a = doc.Push(img, Mark(Tool::rect, {{10, 10}, {20, 20}}), kNoText);
  ASSERT_TRUE(doc.Translate(img, a, 1, 0, kNoText, true, true));
  doc.Push(img, Mark(Tool::rect, {{30, 30}, {40, 40}}), kNoText);
  ASSERT_TRUE(doc.Undo(img, kNoText));
  // The top of the history is again a nudge of the same mark, so everything but the pending redo
  // speaks for merging. Without this condition the test would prove nothing.
  ASSERT_EQ(doc.History().back().nudge, true);
  ASSERT_TRUE(doc.Translate(img, a, 1, 0, kNoText, true, true));
  EXPECT_EQ(doc.HistCount(), 3u);
  // The new step drops the undone second rectangle for good, as redoing it on top of a changed
  // history would not match what was recorded.
  EXPECT_FALSE(doc.Redo(img, kNoText));
  ASSERT_TRUE(doc.Undo(img, kNoText));
  Op now;
  ASSERT_TRUE(doc.OpNow(a, now));
  // Only the second nudge was undone, so x is 11. Had the two been merged, the same undo would
  // have gone back to 10.
  EXPECT_EQ(now.pts[0].x, 11);
}

TEST(DocEdit, NudgesOfAnotherMarkDoNotMerge) {
  Image img = Gradient(60, 60);
  Doc doc;
  const uint32_t a = doc.Push(img, Mark(Tool::rect, {{10, 10}, {20, 20}}), kNoText);
  const uint32_t b = doc.Push(img, Mark(Tool::rect, {{30, 30}, {40, 40}}), kNoText);
  ASSERT_TRUE(doc.Translate(img, a, 1, 0, kNoText, true, true));
  ASSERT_TRUE(doc.Translate(img, b, 1, 0, kNoText, true, true));
  // Two pushes and two separate nudges. Merging needs the same mark, or one undo would move both
  // rectangles.
  EXPECT_EQ(doc.HistCount(), 4u);
}

TEST(DocEdit, MoveThatGrowsTheCanvasKeepsOtherMarksOnTheCapture) {
  const Image capture = Gradient(80, 60);
  Image img = capture;
  Doc doc;
  const Op rect = Mark(Tool::rect, {{10, 10}, {20, 20}}, 1, Color{0, 0, 255});
  const Op dot = Mark(Tool::pen, {{50, 50}}, 3, Color{255, 0, 0});
  const uint32_t a = doc.Push(img, rect, kNoText);
  const uint32_t b = doc.Push(img, dot, kNoText);
  // The left edge goes from 10 to -20, so the canvas gains 20 columns on the left and its width
  // becomes 80 + 20 = 100.
  ASSERT_TRUE(doc.Translate(img, a, -30, 0, kNoText, false, false));
  ASSERT_EQ(img.w, 100);
  Op now;
  ASSERT_TRUE(doc.OpNow(b, now));
  EXPECT_EQ(now.id, b);
  // OpNow answers in coordinates of the current canvas. The dot was not edited, but the origin
  // shift carries it from 50 to 70, so it still covers the same pixel of the capture.
  EXPECT_EQ(now.pts[0].x, 70);
  ASSERT_TRUE(doc.OpNow(a, now));
  EXPECT_EQ(now.pts[0].x, 0);
  // The dot is given at 70 because a mark is placed on the canvas as the marks before it have left
  // it, here already widened by the moved rectangle.
  EXPECT_TRUE(SamePixels(img, Scratch(capture, {Moved(rect, -30, 0), Moved(dot, 20, 0)})));
  const Box bounds = doc.BoundsOf(b, kNoText);
  // A pen of width 3 centred on 70 covers 69 to 71; the far edge is exclusive, hence 72.
  EXPECT_EQ(bounds.x0, 69);
  EXPECT_EQ(bounds.x1, 72);
  ExpectConsistent(doc, img, kNoText);
  ASSERT_TRUE(doc.Undo(img, kNoText));
  EXPECT_TRUE(SamePixels(img, Scratch(capture, {rect, dot})));
}

// ---- resizing ------------------------------------------------------------------------

TEST(DocEdit, ScalingTextGrowsByTheLargerFactorWithinBounds) {
  const TextRaster raster = BlockRaster();
  struct Case {
    int32_t px;
    Box from, to;
    int32_t want;
  } cases[] = {
      {20, {0, 0, 100, 20}, {0, 0, 200, 30}, 40},
      {300, {0, 0, 100, 20}, {0, 0, 200, 40}, 400},
      {10, {0, 0, 100, 20}, {0, 0, 50, 10}, 8},
      {24, {0, 0, 100, 100}, {0, 0, 50, 150}, 36},
  };
  for (const Case& c : cases) {
    Op text = TextOp({10, 5}, L"ab", c.px);
    // Measuring first puts a size into the op, so ScaledOp has to replace it. A stale textH would
    // show the old pixel size instead of the new one.
    StampTextSize(text, raster);
    const Op out = ScaledOp(text, c.from, c.to, raster);
    EXPECT_EQ(out.textPx, c.want) << c.px;
    EXPECT_EQ(out.textW, 18);
    EXPECT_EQ(out.textH, c.want);
  }
  // Both boxes measure 100 x 20, so the factor is 1 and only the anchor moves, by 50 each way.
  const Op moved = ScaledOp(TextOp({10, 5}, L"ab", 20), Box{0, 0, 100, 20}, Box{50, 50, 150, 70}, raster);
  EXPECT_EQ(moved.pts[0].x, 60);
  EXPECT_EQ(moved.pts[0].y, 55);
}

TEST(DocEdit, ScalingMapsEveryPointAndKeepsSidesOfFour) {
  const Op rect = Mark(Tool::rect, {{10, 10}, {29, 29}});
  const Op big = ScaledOp(rect, Box{10, 10, 30, 30}, Box{10, 10, 50, 50}, kNoText);
  // The box doubles from 20 to 40, so the far corner lands at 10 + (29 - 10) * 40 / 20 = 48. It is
  // not 49, because the corner names a pixel and the box edge is exclusive.
  EXPECT_EQ(big.pts[1].x, 48);
  EXPECT_EQ(big.pts[1].y, 48);
  // The target is given with its corners swapped and is only 1 pixel wide. It is first put in
  // order as 11 to 12 and then widened to 4, so the points map into 11 to 15.
  const Op tiny = ScaledOp(rect, Box{10, 10, 30, 30}, Box{12, 12, 11, 11}, kNoText);
  EXPECT_EQ(tiny.pts[0].x, 11);
  EXPECT_EQ(tiny.pts[1].x, 15);  // 11 + nearest(19 * 4 / 20)
  // Shows both corrections at once: x is swapped into 10 to 30, while y is in order but only 1
  // high and grows at its far edge from 6 to 9.
  const Box f = FixBox(Box{30, 5, 10, 6});
  EXPECT_EQ(f.x0, 10);
  EXPECT_EQ(f.x1, 30);
  EXPECT_EQ(f.y0, 5);
  EXPECT_EQ(f.y1, 9);
  // The source box has no width, so there is no ratio to scale by. The mark comes back unchanged
  // and nothing is divided by zero.
  const Op same = ScaledOp(rect, Box{5, 5, 5, 9}, Box{0, 0, 40, 40}, kNoText);
  EXPECT_EQ(same.pts, rect.pts);
}

TEST(DocEdit, ScaleRecordsOneStepAndIsUndone) {
  const Image capture = Gradient(80, 80);
  Image img = capture;
  Doc doc;
  const Op rect = Mark(Tool::rect, {{10, 10}, {29, 29}}, 2, Color{0, 255, 0});
  const uint32_t id = doc.Push(img, rect, kNoText);
  const Image pushed = img;
  const Box from = doc.BoundsOf(id, kNoText);
  // The source is the box BoundsOf reports, and the two sides grow by different amounts, so the
  // horizontal and vertical ratios must be applied separately.
  ASSERT_TRUE(doc.Scale(img, id, from, Box{from.x0, from.y0, from.x1 + 20, from.y1 + 10}, kNoText));
  EXPECT_EQ(doc.HistCount(), 2u);
  Op now;
  ASSERT_TRUE(doc.OpNow(id, now));
  EXPECT_TRUE(SamePixels(img, Scratch(capture, {now})));
  ASSERT_TRUE(doc.Undo(img, kNoText));
  EXPECT_TRUE(SamePixels(img, pushed));
}

// ---- colour, text, removal -----------------------------------------------------------

TEST(DocEdit, ColorableTools) {
  // The loop runs one past the last tool. Value 16 has no enumerator, but the enum has a fixed
  // underlying type, so the cast is well defined; Colorable is expected to say true for it.
  for (uint32_t t = 0; t <= 16; ++t) {
    const bool no = t == 0 || t == 5 || t == 6 || t == 11 || t == 15;
    EXPECT_EQ(Doc::Colorable(static_cast<Tool>(t)), !no) << t;
  }
}

TEST(DocEdit, RecolourIsOneStep) {
  const Image capture = Gradient(50, 50);
  Image img = capture;
  Doc doc;
  const Op rect = Mark(Tool::rect, {{5, 5}, {20, 20}}, 3, Color{255, 0, 0});
  const uint32_t id = doc.Push(img, rect, kNoText);
  const uint32_t mosaic = doc.Push(img, Mark(Tool::mosaic, {{30, 30}, {45, 45}}, 5), kNoText);
  const uint32_t redact = doc.Push(img, Mark(Tool::redact, {{0, 40}, {10, 49}}), kNoText);
  EXPECT_FALSE(doc.SetColor(img, mosaic, Color{0, 255, 0}, kNoText));
  EXPECT_FALSE(doc.SetColor(img, redact, Color{0, 255, 0}, kNoText));
  // The colour it already has. Accepting it would add a step whose undo changes nothing.
  EXPECT_FALSE(doc.SetColor(img, id, Color{255, 0, 0}, kNoText));
  ASSERT_TRUE(doc.SetColor(img, id, Color{0, 0, 255}, kNoText));
  EXPECT_EQ(At(img, 5, 5), (Color{0, 0, 255}));
  // Three pushes and one recolouring; the three refused calls above left no trace in the history.
  EXPECT_EQ(doc.HistCount(), 4u);
  ASSERT_TRUE(doc.Undo(img, kNoText));
  EXPECT_EQ(At(img, 5, 5), (Color{255, 0, 0}));
  ExpectConsistent(doc, img, kNoText);
}

TEST(DocEdit, NewTextIsMeasuredAgainAndBlankTextRemoves) {
  const TextRaster raster = BlockRaster();
  Image img = Filled(200, 60, 255);
  Doc doc;
  const uint32_t id = doc.Push(img, TextOp({10, 10}, L"ab", 12), raster);
  // The test rasteriser's widths fit 8 pixels per character plus 2: "ab" is 18 wide and ends at 10
  // + 18 = 28, and "abcdef" is 50 wide and ends at 60.
  ASSERT_EQ(doc.BoundsOf(id, raster).x1, 28);
  ASSERT_TRUE(doc.SetText(img, id, L"abcdef", raster));
  EXPECT_EQ(doc.BoundsOf(id, raster).x1, 60);
  // Column 55 lies beyond the old end at 28, so ink there proves that the text was laid out again
  // and not drawn at its stored size.
  EXPECT_EQ(At(img, 55, 15), (Color{0, 0, 0}));
  ExpectConsistent(doc, img, raster);

  const std::size_t hist = doc.HistCount();
  EXPECT_FALSE(doc.SetText(img, id, L"abcdef", raster));
  EXPECT_EQ(doc.HistCount(), hist);

  // Spaces and line breaks alone count as blank. The call succeeds but is recorded as a removal,
  // so one undo brings the whole mark back.
  ASSERT_TRUE(doc.SetText(img, id, L"  \n", raster));
  EXPECT_EQ(doc.OpCount(), 0u);
  EXPECT_EQ(doc.History().back().kind, Doc::Hist::kRemove);
  EXPECT_EQ(At(img, 15, 15), (Color{255, 255, 255}));
  ASSERT_TRUE(doc.Undo(img, raster));
  ASSERT_EQ(doc.OpCount(), 1u);
  EXPECT_EQ(doc.Ops().front().id, id);
  // Undo restores the longer text, the last one before the removal, under the same id.
  EXPECT_EQ(At(img, 55, 15), (Color{0, 0, 0}));

  const uint32_t rect = doc.Push(img, Mark(Tool::rect, {{1, 1}, {5, 5}}), raster);
  EXPECT_FALSE(doc.SetText(img, rect, L"x", raster));
}

TEST(DocEdit, TextThatCannotBeLaidOutIsRefused) {
  const TextRaster raster = BlockRaster();
  Image img = Filled(200, 60, 255);
  Doc doc;
  const uint32_t id = doc.Push(img, TextOp({10, 10}, L"ab", 12), raster);
  const Image before = img;
  // The rasteriser gives up past 20 characters: the mark would vanish.
  EXPECT_FALSE(doc.SetText(img, id, std::wstring(30, L'x'), raster));
  EXPECT_TRUE(SamePixels(img, before));
  EXPECT_EQ(doc.Ops().front().text, L"ab");
  EXPECT_EQ(doc.HistCount(), 1u);
  EXPECT_EQ(doc.HitTest({12, 12}, 1, raster), id);
}

TEST(DocEdit, RemovedMarkComesBackWithItsIdAndPlaceInTheStack) {
  const Image capture = Filled(100, 100, 255);
  Image img = capture;
  Doc doc;
  doc.Push(img, Mark(Tool::pen, {{90, 95}}), kNoText);
  doc.Push(img, Mark(Tool::rect, {{10, 10}, {40, 40}}, 1, Color{255, 0, 0}, true), kNoText);
  const uint32_t green = doc.Push(img, Mark(Tool::rect, {{30, 30}, {60, 60}}, 1, Color{0, 255, 0}, true), kNoText);
  doc.Push(img, Mark(Tool::rect, {{50, 50}, {80, 80}}, 1, Color{0, 0, 255}, true), kNoText);
  const Image before = img;
  ASSERT_EQ(At(img, 35, 35), (Color{0, 255, 0}));
  ASSERT_EQ(At(img, 55, 55), (Color{0, 0, 255}));

  ASSERT_TRUE(doc.Remove(img, green, kNoText));
  EXPECT_EQ(At(img, 35, 35), (Color{255, 0, 0}));
  // At (57, 35) only the green square can answer: red ends at 40 and blue starts at 50, both more
  // than 6 pixels away. That makes the point a clean probe for its removal and return.
  EXPECT_EQ(doc.HitTest({57, 35}, 1, kNoText), 0u);
  // Enough marks to bake the first two into the base under the pending removal.
  for (int32_t i = 0; i < 197; ++i) doc.Push(img, Mark(Tool::pen, {{i % 100, 99}}), kNoText);
  ASSERT_TRUE(doc.Baked());
  // Four marks, the removal and 197 dots make 202 steps, but only 200 are kept. The two oldest,
  // the first dot and the red square, now live in the base image.
  ASSERT_EQ(doc.HistCount(), 200u);
  // Takes back the 197 dots and then the removal. The pushes of the green and blue squares remain
  // as the only two steps.
  for (int32_t i = 0; i < 198; ++i) ASSERT_TRUE(doc.Undo(img, kNoText));
  // The green square was third in the stack, but the two marks below it are baked, so it returns
  // at index 0. A position remembered from the time of removal would now be wrong.
  ASSERT_EQ(doc.IndexOf(green), 0);
  EXPECT_TRUE(SamePixels(img, before));
  EXPECT_EQ(doc.HitTest({57, 35}, 1, kNoText), green);
  ExpectConsistent(doc, img, kNoText);
  ASSERT_TRUE(doc.Redo(img, kNoText));
  EXPECT_EQ(doc.IndexOf(green), -1);
  // Red shows again although its mark is no longer in the list, because it is part of the base.
  EXPECT_EQ(At(img, 35, 35), (Color{255, 0, 0}));
}

TEST(DocEdit, EditsOfAMarkThatWasCroppedAway) {
  const Image capture = Gradient(100, 100);
  Image img = capture;
  Doc doc;
  const Op rect = Mark(Tool::rect, {{70, 70}, {90, 90}}, 2, Color{255, 0, 0});
  const Op crop = Mark(Tool::crop, {{0, 0}, {49, 49}});
  const uint32_t id = doc.Push(img, rect, kNoText);
  doc.Push(img, crop, kNoText);
  const Image cropped = img;
  ASSERT_EQ(img.w, 50);
  // Not even where it would lie beyond the new edge.
  for (Pt p : {Pt{20, 20}, Pt{49, 49}, Pt{0, 0}, Pt{80, 80}}) EXPECT_EQ(doc.HitTest(p, 1, kNoText), 0u);

  // Still a mark: recolouring and removing it change nothing that shows.
  ASSERT_TRUE(doc.SetColor(img, id, Color{0, 0, 255}, kNoText));
  EXPECT_TRUE(SamePixels(img, cropped));
  ASSERT_TRUE(doc.Remove(img, id, kNoText));
  EXPECT_TRUE(SamePixels(img, cropped));
  ASSERT_TRUE(doc.Undo(img, kNoText));
  ASSERT_TRUE(doc.Undo(img, kNoText));
  EXPECT_TRUE(SamePixels(img, cropped));

  // Moved under the crop window it is drawn before the crop and shows.
  ASSERT_TRUE(doc.Translate(img, id, -60, -60, kNoText, false, false));
  EXPECT_TRUE(SamePixels(img, Scratch(capture, {Moved(rect, -60, -60), crop})));
  EXPECT_EQ(doc.HitTest({12, 12}, 1, kNoText), id);
  ASSERT_TRUE(doc.Undo(img, kNoText));
  EXPECT_TRUE(SamePixels(img, cropped));
  ExpectConsistent(doc, img, kNoText);
}

// ---- refused edits -------------------------------------------------------------------

struct Snapshot {
  // Full copies of the shown image and of the base under the marks, so later edits of the document
  // cannot reach into the snapshot.
  Image img, base;
  std::vector<Op> ops;
  std::size_t hist = 0, redo = 0;
  // The next id belongs to the state as well: a refused push must not use one up.
  uint32_t next = 0;
};

Snapshot Take(const Doc& doc, const Image& img) {
  Snapshot s;
  s.img = img;
  s.base = doc.Base();
  s.ops.assign(doc.Ops().begin(), doc.Ops().end());
  s.hist = doc.HistCount();
  s.redo = doc.RedoCount();
  s.next = doc.NextId();
  return s;
}

// Compares a document with an earlier Take. The count of ops is an ASSERT because the loop indexes
// both lists by the same i; on a mismatch it leaves this function before reading past an end,
// while the calling test carries on.
void ExpectUnchanged(const Snapshot& s, const Doc& doc, const Image& img, const char* what) {
  EXPECT_TRUE(SamePixels(img, s.img)) << what;
  EXPECT_TRUE(SamePixels(doc.Base(), s.base)) << what;
  EXPECT_EQ(doc.HistCount(), s.hist) << what;
  EXPECT_EQ(doc.RedoCount(), s.redo) << what;
  EXPECT_EQ(doc.NextId(), s.next) << what;
  ASSERT_EQ(doc.OpCount(), s.ops.size()) << what;
  for (std::size_t i = 0; i < s.ops.size(); ++i) {
    const Op& a = doc.Ops()[i];
    const Op& b = s.ops[i];
    EXPECT_TRUE(a.id == b.id && a.tool == b.tool && a.pts == b.pts && a.color == b.color &&
                a.text == b.text && a.textPx == b.textPx && a.textW == b.textW && a.textH == b.textH)
        << what << ": op " << i;
  }
}

TEST(DocEdit, RefusedEditsLeaveEverythingAsItWas) {
  const TextRaster raster = BlockRaster();
  const Image capture = Gradient(120, 90);
  constexpr int32_t kBig = std::numeric_limits<int32_t>::max();

  struct Case {
    const char* what;
    // One signature for all cases: each gets the ids of the four marks and leaves those it does
    // not need unnamed.
    std::function<bool(Doc&, Image&, uint32_t rect, uint32_t text, uint32_t mosaic, uint32_t crop)> edit;
  } cases[] = {
      {"move by nothing", [&](Doc& d, Image& i, uint32_t r, uint32_t, uint32_t, uint32_t) {
         return d.Translate(i, r, 0, 0, raster, false, false); }},
      {"move an unknown id", [&](Doc& d, Image& i, uint32_t, uint32_t, uint32_t, uint32_t) {
         return d.Translate(i, 999, 1, 1, raster, true, true); }},
      {"move id 0", [&](Doc& d, Image& i, uint32_t, uint32_t, uint32_t, uint32_t) {
         return d.Translate(i, 0, 1, 1, raster, false, false); }},
      {"move out of range", [&](Doc& d, Image& i, uint32_t r, uint32_t, uint32_t, uint32_t) {
         // The rectangle's points are positive, so adding the largest int32_t would overflow. The
         // move must be refused before the sum is formed.
         return d.Translate(i, r, kBig, 0, raster, false, false); }},
      {"move a crop", [&](Doc& d, Image& i, uint32_t, uint32_t, uint32_t, uint32_t c) {
         return d.Translate(i, c, 1, 1, raster, false, false); }},
      {"scale onto the same box", [&](Doc& d, Image& i, uint32_t r, uint32_t, uint32_t, uint32_t) {
         const Box b = d.BoundsOf(r, raster);
         // The same box with its corners swapped. Once put in order it equals the source, so there
         // is nothing to do.
         return d.Scale(i, r, b, Box{b.x1, b.y1, b.x0, b.y0}, raster); }},
      {"scale from an empty box", [&](Doc& d, Image& i, uint32_t r, uint32_t, uint32_t, uint32_t) {
         return d.Scale(i, r, Box{5, 5, 5, 20}, Box{0, 0, 50, 50}, raster); }},
      {"scale that moves no point", [&](Doc& d, Image& i, uint32_t r, uint32_t, uint32_t, uint32_t) {
         const Box b = d.BoundsOf(r, raster);
         // A factor of 1001 / 1000 over a rectangle about 40 pixels wide shifts the far corner by
         // some 0.04 pixels, which rounds to nothing. The boxes differ, so the refusal has to rest
         // on the resulting points.
         return d.Scale(i, r, Box{b.x0, b.y0, b.x0 + 1000, b.y0 + 1000},
                        Box{b.x0, b.y0, b.x0 + 1001, b.y0 + 1000}, raster); }},
      {"recolour to the same colour", [&](Doc& d, Image& i, uint32_t r, uint32_t, uint32_t, uint32_t) {
         return d.SetColor(i, r, Color{255, 0, 0}, raster); }},
      {"recolour a mosaic", [&](Doc& d, Image& i, uint32_t, uint32_t, uint32_t m, uint32_t) {
         return d.SetColor(i, m, Color{1, 2, 3}, raster); }},
      {"text of a rectangle", [&](Doc& d, Image& i, uint32_t r, uint32_t, uint32_t, uint32_t) {
         return d.SetText(i, r, L"new", raster); }},
      {"the same text", [&](Doc& d, Image& i, uint32_t, uint32_t t, uint32_t, uint32_t) {
         return d.SetText(i, t, L"hi", raster); }},
      {"text too long to lay out", [&](Doc& d, Image& i, uint32_t, uint32_t t, uint32_t, uint32_t) {
         return d.SetText(i, t, std::wstring(40, L'w'), raster); }},
      {"remove a crop", [&](Doc& d, Image& i, uint32_t, uint32_t, uint32_t, uint32_t c) {
         return d.Remove(i, c, raster); }},
      {"remove an unknown id", [&](Doc& d, Image& i, uint32_t, uint32_t, uint32_t, uint32_t) {
         return d.Remove(i, 77, raster); }},
  };
  for (const Case& c : cases) {
    Image img = capture;
    Doc doc;
    const uint32_t rect = doc.Push(img, Mark(Tool::rect, {{10, 10}, {50, 40}}, 3, Color{255, 0, 0}), raster);
    const uint32_t text = doc.Push(img, TextOp({60, 20}, L"hi", 14), raster);
    const uint32_t mosaic = doc.Push(img, Mark(Tool::mosaic, {{5, 50}, {40, 80}}, 6), raster);
    const uint32_t crop = doc.Push(img, Mark(Tool::crop, {{2, 2}, {110, 85}}), raster);
    const Image beforeNudge = img;
    // Puts a mergeable nudge on top of the history. A refused edit must neither join it nor add an
    // empty step above it.
    ASSERT_TRUE(doc.Translate(img, rect, 4, 2, raster, true, true));
    const Image afterNudge = img;
    const Snapshot snap = Take(doc, img);

    EXPECT_FALSE(c.edit(doc, img, rect, text, mosaic, crop)) << c.what;
    ExpectUnchanged(snap, doc, img, c.what);

    // The history still holds the last real edit, and only it.
    ASSERT_TRUE(doc.Undo(img, raster)) << c.what;
    EXPECT_TRUE(SamePixels(img, beforeNudge)) << c.what;
    ASSERT_TRUE(doc.Redo(img, raster)) << c.what;
    EXPECT_TRUE(SamePixels(img, afterNudge)) << c.what;
    ExpectConsistent(doc, img, raster);
  }
}

TEST(DocEdit, FarOffCoordinatesNeitherWrapNorBreakTheHistory) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const Image capture = Gradient(60, 40);
  Image img = capture;
  Doc doc;
  doc.Push(img, Mark(Tool::rect, {{-10, 5}, {20, 20}}), kNoText);  // origin moves by 10
  const Image grown = img;
  // Base coordinates lie 10 to the left: kMin + 3 there.
  const uint32_t far = doc.Push(img, Mark(Tool::pen, {{kMin + 13, kMax - 3}, {kMin + 15, kMax}}), kNoText);
  ASSERT_NE(far, 0u);
  EXPECT_TRUE(SamePixels(img, grown));
  EXPECT_EQ(doc.HitTest({50, 35}, 1, kNoText), 0u);
  // On the canvas the leftmost point would become kMin + 3, which fits, but in base coordinates it
  // would be kMin + 3 - 10, which does not. The range check has to use base coordinates.
  EXPECT_FALSE(doc.Translate(img, far, -10, 0, kNoText, false, false));
  // Moves away from both limits, so it is accepted, though the mark stays far outside and no pixel
  // changes.
  ASSERT_TRUE(doc.Translate(img, far, 10, -10, kNoText, false, false));
  EXPECT_TRUE(SamePixels(img, grown));
  ExpectConsistent(doc, img, kNoText);
  ASSERT_TRUE(doc.Undo(img, kNoText));
  ASSERT_TRUE(doc.Undo(img, kNoText));
  EXPECT_TRUE(SamePixels(img, grown));
  ASSERT_TRUE(doc.Redo(img, kNoText));
  EXPECT_TRUE(SamePixels(img, grown));
}

// A mark whose points base coordinates cannot hold would be drawn in one place and
// rendered back in another; it is refused and nothing changes.
TEST(DocEdit, PushBeyondTheCoordinateRangeIsRefused) {
  // With the canvas grown, base x is canvas x - 10: kMin + 10 maps exactly to kMin and is taken,
  // kMin + 3 is refused. After the crop, base is canvas + (10, 5): (kMax - 10, kMax - 5) maps
  // exactly to the maximum and is taken, while x = kMax - 4 or y = kMax - 2 goes over.
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const Op grow = Mark(Tool::rect, {{-10, 5}, {20, 20}});  // origin +10
  const Op crop = Mark(Tool::crop, {{10, 5}, {49, 34}});   // origin -10, -5
  struct Case {
    const char* what;
    Op first;
    Op mark;
    bool taken;
  } cases[] = {
      {"across the image from the far left, canvas grown", grow,
       Mark(Tool::line, {{kMin + 3, 10}, {kMax, 30}}, 3, Color{255, 0, 0}), false},
      {"a marker from the far left, canvas grown", grow,
       Mark(Tool::marker, {{kMin, 20}, {30, 21}}, 2, Color{0, 255, 0}), false},
      {"just inside the range, canvas grown", grow,
       Mark(Tool::line, {{kMin + 10, 10}, {kMax, 30}}, 3, Color{255, 0, 0}), true},
      {"across the image to the far right, cropped", crop,
       Mark(Tool::line, {{-5, 3}, {kMax - 4, 30}}, 3, Color{255, 0, 0}), false},
      {"to the very bottom, cropped", crop,
       Mark(Tool::pen, {{3, 3}, {20, kMax - 2}}, 1, Color{0, 0, 255}), false},
      {"just inside the range, cropped", crop,
       Mark(Tool::line, {{-5, 3}, {kMax - 10, kMax - 5}}, 3, Color{255, 0, 0}), true},
  };
  for (const Case& c : cases) {
    Image img = Gradient(60, 40);
    Doc doc;
    doc.Push(img, c.first, kNoText);
    const Snapshot snap = Take(doc, img);
    const uint32_t id = doc.Push(img, c.mark, kNoText);
    if (c.taken) {
      EXPECT_NE(id, 0u) << c.what;
    } else {
      EXPECT_EQ(id, 0u) << c.what;
      ExpectUnchanged(snap, doc, img, c.what);
    }
    ExpectConsistent(doc, img, kNoText);
    // Succeeds in either case: it takes back the mark if that was accepted, otherwise the
    // rectangle or crop pushed first.
    ASSERT_TRUE(doc.Undo(img, kNoText)) << c.what;
    ExpectConsistent(doc, img, kNoText);
  }
}

// ---- helpers without a caller in the editor --------------------------------------------

TEST(DocEdit, IndexFramesAndLaterOverlaps) {
  Image img = Filled(100, 100, 255);
  Doc doc;
  const uint32_t a = doc.Push(img, Mark(Tool::rect, {{10, 10}, {20, 20}}), kNoText);
  const uint32_t b = doc.Push(img, Mark(Tool::rect, {{50, 50}, {60, 60}}), kNoText);
  EXPECT_EQ(doc.IndexOf(a), 0);
  EXPECT_EQ(doc.IndexOf(b), 1);
  EXPECT_EQ(doc.IndexOf(0), -1);
  EXPECT_EQ(doc.IndexOf(42), -1);

  Op now;
  ASSERT_TRUE(doc.OpNow(a, now));
  // Asks whether swapping in the changed op would leave the canvas changes as they are. Moving by
  // 5 stays inside the image; an unknown id gives false.
  EXPECT_TRUE(doc.FramesSameIf(a, Moved(now, 5, 5), kNoText));
  EXPECT_FALSE(doc.FramesSameIf(a, Moved(now, -30, 0), kNoText));  // would grow the canvas
  EXPECT_FALSE(doc.FramesSameIf(42, now, kNoText));

  EXPECT_TRUE(doc.LaterOverlaps(a, Box{55, 55, 70, 70}, kNoText));
  EXPECT_FALSE(doc.LaterOverlaps(a, Box{0, 0, 30, 30}, kNoText));
  // Nothing has been pushed after b yet, so even a box over the whole image overlaps no later
  // mark.
  EXPECT_FALSE(doc.LaterOverlaps(b, Box{0, 0, 100, 100}, kNoText));
  doc.Push(img, Mark(Tool::crop, {{0, 0}, {89, 89}}), kNoText);
  // A later crop counts as an overlap too, even for a single pixel in the corner.
  EXPECT_TRUE(doc.LaterOverlaps(b, Box{0, 0, 1, 1}, kNoText));
}

TEST(DocEdit, SegmentDistance) {
  // The result is the squared distance, so 3 pixels away gives 9. Beside the segment the nearest
  // end counts: (-3, 4) and (13, 4) are both 3 across and 4 down from an end, 9 + 16 = 25. A
  // segment of no length acts as a point.
  EXPECT_DOUBLE_EQ(SegDist2({5, 3}, {0, 0}, {10, 0}), 9.0);
  EXPECT_DOUBLE_EQ(SegDist2({-3, 4}, {0, 0}, {10, 0}), 25.0);
  EXPECT_DOUBLE_EQ(SegDist2({13, 4}, {0, 0}, {10, 0}), 25.0);
  EXPECT_DOUBLE_EQ(SegDist2({3, 4}, {0, 0}, {0, 0}), 25.0);
}

TEST(DocStore, ParksOnlyEditedDocuments) {
  DocStore store;
  // A document without edits is not worth keeping, so Park drops it and the key stays absent.
  store.Park(1, Doc{});
  EXPECT_FALSE(store.Has(1));

  Image img = Filled(10, 10, 200);
  Doc doc;
  const uint32_t id = doc.Push(img, Mark(Tool::eraser, {{1, 1}}), kNoText);
  store.Park(7, std::move(doc));
  Image img2 = Filled(4, 5, 0);
  Doc other;
  other.Push(img2, Mark(Tool::pen, {{1, 1}}), kNoText);
  store.Park(8, std::move(other));
  ASSERT_TRUE(store.Has(7));
  EXPECT_EQ(store.Peek(7)->Ops().front().id, id);
  // Three bytes per pixel. The erased 10 x 10 document counts two pictures, 600 bytes, and the 4 x
  // 5 one with a pen mark counts one, 60 bytes.
  EXPECT_EQ(store.Bytes(), 10u * 10 * 3 * 2 + 4 * 5 * 3);

  // The callback says which keys to keep, so returning false for 8 drops that document alone.
  store.Prune([](uint64_t key) { return key != 8; });
  EXPECT_FALSE(store.Has(8));
  Doc back;
  // Take hands the document over and removes it from the store, so a second Take of the same key
  // fails and Peek gives null.
  ASSERT_TRUE(store.Take(7, back));
  EXPECT_FALSE(store.Has(7));
  EXPECT_EQ(back.OpCount(), 1u);
  EXPECT_FALSE(store.Take(7, back));
  EXPECT_EQ(store.Peek(7), nullptr);
}

}  // namespace
}  // namespace zibedit
