// Push, undo, redo, reset, baking of old marks and the coordinates of canvas changes.
#include "doc_fixture.h"

#include <random>
#include <utility>

namespace zibedit {
namespace {

using namespace doctest;

// Ids come from a counter that neither Undo nor Clear winds back. Undoing mark 3 does not free its
// number, so the next push gets 4 and the push after Clear gets 5. An id kept by a caller thus
// cannot come to mean another mark of the same document.
TEST(DocHistory, IdsCountFromOneAndAreNeverReused) {
  Image img = Gradient(40, 30);
  Doc doc;
  EXPECT_EQ(doc.Push(img, Mark(Tool::rect, {{1, 1}, {5, 5}}), kNoText), 1u);
  EXPECT_EQ(doc.Push(img, Mark(Tool::rect, {{2, 2}, {6, 6}}), kNoText), 2u);
  EXPECT_EQ(doc.Push(img, Mark(Tool::rect, {{3, 3}, {7, 7}}), kNoText), 3u);
  ASSERT_TRUE(doc.Undo(img, kNoText));
  EXPECT_EQ(doc.Push(img, Mark(Tool::line, {{0, 0}, {9, 9}}), kNoText), 4u);
  doc.Clear();
  EXPECT_FALSE(doc.Edited());
  EXPECT_EQ(doc.Push(img, Mark(Tool::rect, {{1, 1}, {5, 5}}), kNoText), 5u);
}

TEST(DocHistory, FirstPushKeepsTheCaptureAsBase) {
  const Image capture = Gradient(40, 30);
  Image img = capture;
  Doc doc;
  doc.Push(img, Mark(Tool::rect, {{5, 5}, {20, 20}}, 2, Color{255, 0, 0}), kNoText);
  EXPECT_TRUE(SamePixels(doc.Base(), capture));
  // BaseKeep is the capture's area inside the base. Its far edges are exclusive, so a 40 x 30
  // capture gives x1 = 40 and y1 = 30.
  EXPECT_EQ(doc.BaseKeep().x1, 40);
  EXPECT_EQ(doc.BaseKeep().y1, 30);
  EXPECT_EQ(At(img, 5, 5), (Color{255, 0, 0}));
  ExpectConsistent(doc, img, kNoText);
}

// The base, the clean copy and a working image without marks are the capture's own pixels,
// not copies; the capture itself is never written, whatever the document does.
TEST(DocHistory, TheBaseIsTheCapturesPixelsAndNeverChanges) {
  const Image capture = Gradient(60, 40);
  Image img = capture;
  Doc doc;
  // (std::as_const: a non-const data() is a write, which would give the image its own pixels.)
  doc.Push(img, Mark(Tool::rect, {{5, 5}, {30, 20}}, 2, Color{255, 0, 0}), kNoText);
  // Compares addresses, not contents: SamePixels could not tell shared pixels from an equal copy.
  EXPECT_EQ(doc.Base().px.data(), capture.px.data()) << "the first push copies nothing into the base";
  EXPECT_NE(std::as_const(img).px.data(), capture.px.data()) << "the mark went into pixels of the working image's own";
  // Width 4 gives a radius of 2.5, so along y = 6 the eraser covers rows 4 to 8 and cuts through
  // the rectangle's top edge at y = 5.
  Op erase = Mark(Tool::eraser, {{6, 6}, {20, 6}}, 4);
  doc.Push(img, erase, kNoText);
  EXPECT_EQ(doc.Clean().px.data(), capture.px.data()) << "nor does the eraser's clean copy";
  doc.Push(img, Mark(Tool::line, {{0, 39}, {59, 0}}, 2), kNoText);

  // Undo and redo draw over the working image's own pixels while marks are left.
  const uint8_t* working = std::as_const(img).px.data();
  // Three marks are in here and the line is the last. These steps switch between three marks and
  // two, so the rectangle and the eraser stroke always remain.
  ASSERT_TRUE(doc.Undo(img, kNoText));
  ASSERT_TRUE(doc.Redo(img, kNoText));
  ASSERT_TRUE(doc.Undo(img, kNoText));
  EXPECT_EQ(std::as_const(img).px.data(), working);
  ExpectConsistent(doc, img, kNoText);
  // With none left, the working image is the base itself.
  ASSERT_TRUE(doc.Undo(img, kNoText));
  ASSERT_TRUE(doc.Undo(img, kNoText));
  EXPECT_EQ(std::as_const(img).px.data(), capture.px.data());
  EXPECT_TRUE(SamePixels(img, capture));
  // ...until the next mark, which again leaves the capture alone.
  ASSERT_TRUE(doc.Redo(img, kNoText));
  EXPECT_NE(std::as_const(img).px.data(), capture.px.data());
  EXPECT_TRUE(SamePixels(doc.Base(), capture));
  ASSERT_TRUE(doc.Reset(img));
  EXPECT_EQ(std::as_const(img).px.data(), capture.px.data());
  EXPECT_TRUE(SamePixels(Gradient(60, 40), capture)) << "the capture was never written";

  // Baking draws into the base: it gets pixels of its own, and the clean copy stays the capture.
  for (int i = 0; i < 201; ++i)
    doc.Push(img, Mark(Tool::rect, {{i % 50, i % 30}, {i % 50 + 5, i % 30 + 5}}, 1, Color{0, 0, 255}), kNoText);
  // Reset emptied the history, so the loop's 201 entries are one more than is kept. The oldest,
  // the rectangle from (0, 0) to (5, 5), moves into the base.
  ASSERT_TRUE(doc.Baked());
  EXPECT_NE(doc.Base().px.data(), capture.px.data());
  EXPECT_FALSE(SamePixels(doc.Base(), capture));
  // The eraser restores from the clean copy. If baking drew into it as well, erasing over a baked
  // mark would bring the mark back instead of the capture.
  EXPECT_TRUE(SamePixels(doc.Clean(), capture));
  EXPECT_TRUE(SamePixels(Gradient(60, 40), capture));
  ExpectConsistent(doc, img, kNoText);
}

// A refused push returns 0, the id that means none, and leaves no trace: no entry for Undo to find
// and no id used up, so NextId is still 1.
TEST(DocHistory, PushOntoAnInvalidImageIsRefused) {
  Image empty;
  Doc doc;
  EXPECT_EQ(doc.Push(empty, Mark(Tool::rect, {{1, 1}, {5, 5}}), kNoText), 0u);
  EXPECT_FALSE(doc.Edited());
  EXPECT_EQ(doc.NextId(), 1u);
  EXPECT_FALSE(doc.Undo(empty, kNoText));
}

TEST(DocHistory, UndoRedoAndANewPushDropsTheRedoBranch) {
  const Image capture = Gradient(60, 40);
  Image img = capture;
  Doc doc;
  const Op a = Mark(Tool::rect, {{5, 5}, {30, 20}}, 3, Color{200, 10, 10});
  const Op b = Mark(Tool::line, {{0, 39}, {59, 0}}, 2, Color{10, 200, 10});
  const Op c = Mark(Tool::rect, {{40, 2}, {55, 30}}, 1, Color{10, 10, 200}, true);

  doc.Push(img, a, kNoText);
  // Kept by value as the picture Undo and Redo must reproduce; later drawing into img must not
  // show through in this copy.
  const Image afterA = img;
  doc.Push(img, b, kNoText);
  const Image afterB = img;
  EXPECT_TRUE(SamePixels(afterB, Scratch(capture, {a, b})));

  ASSERT_TRUE(doc.Undo(img, kNoText));
  EXPECT_TRUE(SamePixels(img, afterA));
  ASSERT_TRUE(doc.Undo(img, kNoText));
  EXPECT_TRUE(SamePixels(img, capture));
  // With no entry left Undo returns false, and it must not touch the pixels either, which the next
  // line checks.
  EXPECT_FALSE(doc.Undo(img, kNoText));
  EXPECT_TRUE(SamePixels(img, capture));

  ASSERT_TRUE(doc.Redo(img, kNoText));
  EXPECT_TRUE(SamePixels(img, afterA));
  // Only a has been redone; b still waits. Without this leftover the push below would have no redo
  // branch to drop.
  EXPECT_EQ(doc.RedoCount(), 1u);

  // The new mark replaces b for good.
  doc.Push(img, c, kNoText);
  EXPECT_EQ(doc.RedoCount(), 0u);
  EXPECT_FALSE(doc.Redo(img, kNoText));
  EXPECT_TRUE(SamePixels(img, Scratch(capture, {a, c})));
  ExpectConsistent(doc, img, kNoText);

  ASSERT_TRUE(doc.Undo(img, kNoText));
  ASSERT_TRUE(doc.Undo(img, kNoText));
  ASSERT_TRUE(doc.Redo(img, kNoText));
  ASSERT_TRUE(doc.Redo(img, kNoText));
  EXPECT_TRUE(SamePixels(img, Scratch(capture, {a, c})));
}

// Each mark is a single pixel at x = i, y = 5, so no two overlap and one pixel is enough to tell
// whether a given mark has been baked. The loop includes i = 200, which makes 201 marks, one past
// the limit.
TEST(DocHistory, TwoHundredAndOnePushesBakeTheFirstMark) {
  const Image capture = Filled(300, 10, 255);
  Image img = capture;
  Doc doc;
  std::vector<Op> marks;
  for (int32_t i = 0; i <= 200; ++i) {
    marks.push_back(Mark(Tool::pen, {{i, 5}}, 1));
    doc.Push(img, marks.back(), kNoText);
  }
  EXPECT_EQ(doc.HistCount(), 200u);
  EXPECT_EQ(doc.OpCount(), 200u);
  EXPECT_TRUE(doc.Baked());
  EXPECT_EQ(doc.Ops().front().id, 2u);
  // Each entry here adds one op, so entry i must name position i. The second mark was pushed at
  // position 1; once the first has left the list it sits at 0, and its entry has to follow.
  for (std::size_t i = 0; i < doc.History().size(); ++i)
    EXPECT_EQ(doc.History()[i].index, static_cast<int32_t>(i));
  // x = 0 belongs to the baked mark and is part of the base. x = 1 belongs to mark 2, which is
  // still live and so must not be in the base.
  EXPECT_EQ(At(doc.Base(), 0, 5), (Color{0, 0, 0}));
  EXPECT_EQ(At(doc.Base(), 1, 5), (Color{255, 255, 255}));
  EXPECT_TRUE(SamePixels(img, Scratch(capture, marks)));
  ExpectConsistent(doc, img, kNoText);
  ExpectAddEntries(doc);

  // All 200 entries kept can be undone. The next undo fails, because the baked mark has no entry
  // any more.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(doc.Undo(img, kNoText)) << i;
  EXPECT_FALSE(doc.Undo(img, kNoText));
  EXPECT_TRUE(SamePixels(img, Scratch(capture, {marks[0]})));

  // Reset finds the redo list, and the baked mark survives it.
  EXPECT_TRUE(doc.Reset(img));
  EXPECT_EQ(At(img, 0, 5), (Color{0, 0, 0}));
  // The first Reset dropped the redo list, so there is nothing left to reset. The document still
  // counts as edited, since the baked mark remains in the base.
  EXPECT_FALSE(doc.Reset(img));
  EXPECT_TRUE(doc.Edited());
}

// Dropping the oldest add entry normally bakes its mark. Here that mark was removed before its
// entry falls off the end, and baking it would bring a deleted rectangle back into the picture for
// good.
TEST(DocHistory, TrimmingARemovedMarksEntryBakesNothing) {
  Image img = Filled(300, 10, 255);
  Doc doc;
  const uint32_t first = doc.Push(img, Mark(Tool::rect, {{0, 0}, {3, 3}}), kNoText);
  ASSERT_TRUE(doc.Remove(img, first, kNoText));
  // add + remove + 199 pushes = 201 entries: only the orphaned add entry goes.
  for (int32_t i = 0; i < 199; ++i) doc.Push(img, Mark(Tool::pen, {{i + 10, 5}}), kNoText);
  EXPECT_EQ(doc.HistCount(), 200u);
  // 200 entries but 199 live marks: the remaining entry is the removal of the first rectangle.
  EXPECT_EQ(doc.OpCount(), 199u);
  EXPECT_FALSE(doc.Baked());
  EXPECT_EQ(doc.History().front().kind, Doc::Hist::kRemove);
  ExpectConsistent(doc, img, kNoText);

  // The next push drops the remove entry as well, still without baking.
  doc.Push(img, Mark(Tool::pen, {{250, 5}}), kNoText);
  EXPECT_EQ(doc.HistCount(), 200u);
  EXPECT_FALSE(doc.Baked());
  ExpectConsistent(doc, img, kNoText);
}

// The corner at x = -20 lies 20 pixels outside, so the canvas grows from 100 to 120 and the old
// content moves right by 20. What was pixel (0, 0) is then found at (20, 0), and the new strip is
// white.
TEST(DocHistory, MarkBeyondTheLeftEdgeGrowsTheCanvas) {
  const Image capture = Filled(100, 100, 128);
  Image img = capture;
  Doc doc;
  const uint32_t id = doc.Push(img, Mark(Tool::rect, {{-20, 10}, {10, 20}}, 1, Color{0, 0, 255}), kNoText);
  ASSERT_EQ(img.w, 120);
  ASSERT_EQ(img.h, 100);
  EXPECT_EQ(At(img, 0, 0), (Color{255, 255, 255}));
  EXPECT_EQ(At(img, 0, 10), (Color{0, 0, 255}));
  EXPECT_EQ(At(img, 20, 0), (Color{128, 128, 128}));
  // Stored as given: the coordinates before its own growth.
  EXPECT_EQ(doc.Ops().front().pts[0].x, -20);
  Op now;
  // OpNow answers in the coordinates of the current canvas: the stored -20 plus the growth of 20
  // gives 0.
  ASSERT_TRUE(doc.OpNow(id, now));
  EXPECT_EQ(now.pts[0].x, 0);
  const Box keep = doc.Keep(img.w, img.h, kNoText);
  EXPECT_EQ(keep.x0, 20);
  EXPECT_EQ(keep.x1, 120);
  EXPECT_EQ(keep.y1, 100);

  // A later mark in current coordinates lands on the capture at the right place.
  doc.Push(img, Mark(Tool::pen, {{25, 50}}, 1, Color{255, 0, 0}), kNoText);
  // Later marks are stored relative to the base, without the growth: 25 - 20 = 5. This ties the
  // dot to its spot on the capture rather than to the current canvas.
  EXPECT_EQ(doc.Ops().back().pts[0].x, 5);
  EXPECT_EQ(At(img, 25, 50), (Color{255, 0, 0}));
  ExpectConsistent(doc, img, kNoText);

  ASSERT_TRUE(doc.Undo(img, kNoText));
  ASSERT_TRUE(doc.Undo(img, kNoText));
  EXPECT_TRUE(SamePixels(img, capture));
}

// The eraser needs a clean picture that has gone through the same growth as the canvas. At x = 0
// that is the added white strip; x = 29 was x = 9 of the capture, so its grey 128 returns.
TEST(DocHistory, EraserAfterGrowthRestoresCaptureAndWhite) {
  Image img = Filled(100, 100, 128);
  Doc doc;
  doc.Push(img, Mark(Tool::rect, {{-20, 10}, {10, 60}}, 3), kNoText);
  ASSERT_EQ(img.w, 120);
  ASSERT_EQ(At(img, 0, 50), (Color{0, 0, 0}));
  // The right edge at x = 10 now stands at 30, and 29 lies within its stroke of 3 pixels.
  ASSERT_EQ(At(img, 29, 50), (Color{0, 0, 0}));
  const Image before = img;
  doc.Push(img, Mark(Tool::eraser, {{0, 50}, {119, 50}}, 3), kNoText);
  EXPECT_EQ(At(img, 0, 50), (Color{255, 255, 255}));
  EXPECT_EQ(At(img, 29, 50), (Color{128, 128, 128}));
  ExpectConsistent(doc, img, kNoText);
  ASSERT_TRUE(doc.Undo(img, kNoText));
  EXPECT_TRUE(SamePixels(img, before));
  ASSERT_TRUE(doc.Redo(img, kNoText));
  EXPECT_EQ(At(img, 29, 50), (Color{128, 128, 128}));
  ExpectConsistent(doc, img, kNoText);
}

// The crop's corners are inclusive, so 10 to 59 and 20 to 69 leave 50 x 50. Crop, rectangle and
// 199 dots make 201 entries, which bakes the crop and turns the cropped picture into the new base.
TEST(DocHistory, BakedCropMovesKeepAndLaterMarks) {
  const Image capture = Gradient(100, 80);
  Image img = capture;
  Doc doc;
  doc.Push(img, Mark(Tool::crop, {{10, 20}, {59, 69}}), kNoText);
  ASSERT_EQ(img.w, 50);
  ASSERT_EQ(img.h, 50);
  const uint32_t rect = doc.Push(img, Mark(Tool::rect, {{5, 5}, {15, 15}}, 2, Color{255, 0, 0}), kNoText);
  EXPECT_EQ(doc.Ops().back().pts[0].x, 15);  // base coordinates: before the crop
  EXPECT_EQ(doc.Ops().back().pts[0].y, 25);
  for (int32_t i = 0; i < 199; ++i) doc.Push(img, Mark(Tool::pen, {{i % 50, 40}}), kNoText);
  ASSERT_TRUE(doc.Baked());
  EXPECT_EQ(doc.Base().w, 50);
  EXPECT_EQ(doc.Base().h, 50);
  // The old area 0, 0, 100, 80 moves by (-10, -20) to -10, -20, 90, 60 and is then clamped to the
  // 50 x 50 base.
  const Box keep = doc.BaseKeep();
  EXPECT_EQ(keep.x0, 0);
  EXPECT_EQ(keep.y0, 0);
  EXPECT_EQ(keep.x1, 50);
  EXPECT_EQ(keep.y1, 50);
  // The rectangle now sits in the cropped base's coordinates.
  Op now;
  ASSERT_TRUE(doc.OpNow(rect, now));
  // Baking the crop rewrites the points of the remaining marks: 15 - 10 = 5. With no canvas change
  // left in the list, stored and current coordinates agree.
  EXPECT_EQ(doc.Ops().front().pts[0].x, 5);
  EXPECT_EQ(now.pts[0].x, 5);
  EXPECT_EQ(At(img, 5, 5), (Color{255, 0, 0}));
  EXPECT_EQ(At(img, 30, 30), At(capture, 40, 50));
  ExpectConsistent(doc, img, kNoText);
  // Undo reaches everything but the baked crop.
  while (doc.Undo(img, kNoText)) {
  }
  // The box has exclusive far edges, so the crop's inclusive corner (59, 69) becomes 60, 70.
  EXPECT_TRUE(SamePixels(img, CropTo(capture, Box{10, 20, 60, 70})));
}

TEST(DocHistory, BakedGrowthShiftsKeepAndRemainingMarks) {
  Image img = Filled(100, 50, 128);
  Doc doc;
  doc.Push(img, Mark(Tool::rect, {{-30, 0}, {5, 5}}, 1), kNoText);  // grows 30 to the left
  const uint32_t dot = doc.Push(img, Mark(Tool::pen, {{60, 20}}, 1, Color{255, 0, 0}), kNoText);
  EXPECT_EQ(doc.Ops().back().pts[0].x, 30);
  // The move is an entry of its own. With the two marks before it and the 198 dots after it there
  // are 201 entries, so only the growing rectangle is baked.
  ASSERT_TRUE(doc.Translate(img, dot, 2, 0, kNoText, false, false));
  for (int32_t i = 0; i < 198; ++i) doc.Push(img, Mark(Tool::pen, {{i % 100 + 20, 40}}), kNoText);
  ASSERT_TRUE(doc.Baked());
  EXPECT_EQ(doc.Base().w, 130);
  EXPECT_EQ(doc.BaseKeep().x0, 30);
  EXPECT_EQ(doc.Ops().front().id, dot);
  EXPECT_EQ(doc.Ops().front().pts[0].x, 62);  // shifted with the new base
  EXPECT_EQ(doc.Keep(img.w, img.h, kNoText).x0, 30);
  ExpectConsistent(doc, img, kNoText);

  // Undoing the move that was recorded before the bake puts the dot back in place.
  for (int32_t i = 0; i < 199; ++i) ASSERT_TRUE(doc.Undo(img, kNoText));
  Op now;
  ASSERT_TRUE(doc.OpNow(dot, now));
  // Before the move the dot was stored at 30, relative to the old base. The new base is 30 wider
  // on the left, so undoing the move must give 60; the older entry has to be carried over together
  // with the marks.
  EXPECT_EQ(now.pts[0].x, 60);
  EXPECT_EQ(At(img, 60, 20), (Color{255, 0, 0}));
  EXPECT_EQ(At(img, 62, 20), (Color{128, 128, 128}));
  while (doc.Redo(img, kNoText)) {
  }

  // The eraser still lines up with the grown base: white in the added strip, the
  // capture where the rectangle's right edge was.
  ASSERT_EQ(At(img, 0, 2), (Color{0, 0, 0}));
  ASSERT_EQ(At(img, 35, 2), (Color{0, 0, 0}));
  doc.Push(img, Mark(Tool::eraser, {{0, 2}, {129, 2}}, 1), kNoText);
  EXPECT_EQ(At(img, 0, 2), (Color{255, 255, 255}));
  EXPECT_EQ(At(img, 35, 2), (Color{128, 128, 128}));
  ExpectConsistent(doc, img, kNoText);
}

TEST(DocHistory, ResetWithNothingLeavesTheImageAlone) {
  Image img = Gradient(20, 20);
  const Image before = img;
  Doc doc;
  EXPECT_FALSE(doc.Reset(img));
  EXPECT_TRUE(SamePixels(img, before));
  doc.Push(img, Mark(Tool::rect, {{1, 1}, {10, 10}}), kNoText);
  EXPECT_TRUE(doc.Reset(img));
  EXPECT_TRUE(SamePixels(img, before));
  EXPECT_EQ(doc.OpCount(), 0u);
  EXPECT_FALSE(doc.CanUndo());
  // Reset empties the list but does not restart the ids, so the second push gets 2.
  EXPECT_EQ(doc.Push(img, Mark(Tool::rect, {{1, 1}, {10, 10}}), kNoText), 2u);
}

// Before the first push there is no base to measure against, so the answer comes from the size
// passed in.
TEST(DocHistory, KeepWithoutBaseIsTheWholeImage) {
  Doc doc;
  const Box k = doc.Keep(640, 480, kNoText);
  EXPECT_EQ(k.x0, 0);
  EXPECT_EQ(k.y0, 0);
  EXPECT_EQ(k.x1, 640);
  EXPECT_EQ(k.y1, 480);
}

TEST(DocHistory, ExportCutsToTheCaptureAndWhatWasDrawnAroundIt) {
  Image img = Filled(100, 100, 255);
  Doc doc;
  // Grown 20 to the right by a mark that then gets moved back inside.
  const uint32_t id = doc.Push(img, Mark(Tool::rect, {{90, 40}, {119, 60}}, 2), kNoText);
  ASSERT_EQ(img.w, 120);
  Box keep = doc.Keep(img.w, img.h, kNoText);
  Box out = ExportBox(img, keep);
  EXPECT_EQ(out.x1, 120);
  ASSERT_TRUE(doc.Translate(img, id, -40, 0, kNoText, false, false));
  // The extra 20 columns existed only for the mark's sake. Moved by -40 it spans 50 to 79, and the
  // canvas shrinks back to the capture.
  ASSERT_EQ(img.w, 100);
  keep = doc.Keep(img.w, img.h, kNoText);
  out = ExportBox(img, keep);
  EXPECT_EQ(out.x0, 0);
  EXPECT_EQ(out.x1, 100);
}

// Random sequences of every kind of call, with the working image checked against a
// full re-render and the history invariants after each step.
TEST(DocHistory, RandomSequencesStayConsistent) {
  const TextRaster raster = BlockRaster();
  // The fixed seed repeats the same run. Another compiler may evaluate the pick calls among a
  // function's arguments in another order and so get a different sequence.
  std::mt19937 rng(20261219);
  // Gives 0 to n - 1. n must not be 0, which is why the edits below first check that a live mark
  // exists.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const Tool tools[] = {Tool::pen, Tool::rect, Tool::arrow, Tool::text, Tool::mosaic, Tool::crop,
                        Tool::line, Tool::marker, Tool::eraser, Tool::redact, Tool::ellipse};
  int bakedRounds = 0;
  for (int round = 0; round < 6; ++round) {
    Image img = Gradient(80, 60);
    Doc doc;
    for (int step = 0; step < 700; ++step) {
      // 0 to 4 push a mark, 5 undoes, 6 redoes, 7 to 11 edit a live mark and 12 may reset.
      const int action = pick(13);
      if (action < 5) {
        const Tool t = tools[pick(static_cast<int>(std::size(tools)))];
        Op op = t == Tool::text ? TextOp({pick(100) - 10, pick(80) - 10}, L"ab", 10)
                               : Mark(t, {{pick(100) - 10, pick(80) - 10}, {pick(100) - 10, pick(80) - 10}},
                                      1 + pick(4), Color{static_cast<uint8_t>(pick(256)), 0, 0});
        if (Affects(img, op, raster)) doc.Push(img, op, raster);
      } else if (action == 5) {
        doc.Undo(img, raster);
      } else if (action == 6) {
        doc.Redo(img, raster);
      } else if (!doc.Ops().empty()) {
        const uint32_t id = doc.Ops()[static_cast<std::size_t>(pick(static_cast<int>(doc.OpCount())))].id;
        switch (action) {
          case 7: doc.Translate(img, id, pick(9) - 4, pick(9) - 4, raster, pick(2) == 0, true); break;
          case 8: {
            const Box b = doc.BoundsOf(id, raster);
            // Each far edge moves by -5 to +14, so a small box can also come out empty or
            // reversed. The document must stay consistent whether or not it accepts such a box.
            doc.Scale(img, id, b, Box{b.x0, b.y0, b.x1 + pick(20) - 5, b.y1 + pick(20) - 5}, raster);
            break;
          }
          case 9: doc.Remove(img, id, raster); break;
          case 10: doc.SetColor(img, id, Color{0, static_cast<uint8_t>(pick(256)), 0}, raster); break;
          case 11: {
            // The last text has more than 20 characters, which BlockRaster refuses to lay out. The
            // id may also belong to a mark that is not a text.
            static const wchar_t* const texts[] = {L"a", L"bcd", L" ", L"a long text nobody can lay out"};
            doc.SetText(img, id, texts[pick(4)], raster);
            break;
          }
          default:
            // A reset comes up in about one step in 390 (13 x 30). More frequent ones would keep
            // the history from reaching its limit.
            if (pick(30) == 0) doc.Reset(img);
            break;
        }
      }
      ExpectConsistent(doc, img, raster);
      // True at steps 174, 349, 524 and 699, the last step of a round.
      if (step % 175 == 174) {
        // Walking the whole history back and forth again lands on the same picture.
        const Image now = img;
        const std::vector<Op> ops(doc.Ops().begin(), doc.Ops().end());
        std::size_t n = 0;
        while (doc.Undo(img, raster)) ++n;
        // Redoes exactly as many steps as were undone. Looping until Redo fails could go too far,
        // because entries may already have been waiting for redo before the walk began.
        for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(doc.Redo(img, raster));
        EXPECT_TRUE(SamePixels(img, now)) << "round " << round << " step " << step;
        ASSERT_EQ(doc.OpCount(), ops.size());
        for (std::size_t i = 0; i < ops.size(); ++i) {
          EXPECT_EQ(doc.Ops()[i].id, ops[i].id);
          EXPECT_EQ(doc.Ops()[i].pts, ops[i].pts);
        }
      }
      // A failed ASSERT inside ExpectConsistent leaves only that helper, so the test itself has to
      // stop here.
      if (HasFailure()) return;
    }
    bakedRounds += doc.Baked() ? 1 : 0;
  }
  // Guards the test itself: without a baked round, the checks above would say nothing about
  // trimming.
  EXPECT_GT(bakedRounds, 0) << "the sequences never reached the history limit";
}

// Short random sessions that stay below the history limit: every undo must show exactly
// the picture from before the step it undoes, and every redo the picture after it.
TEST(DocHistory, EveryUndoShowsThePictureBeforeItsStep) {
  const TextRaster raster = BlockRaster();
  const Tool tools[] = {Tool::pen, Tool::rect, Tool::arrow, Tool::text, Tool::mosaic, Tool::crop,
                        Tool::line, Tool::marker, Tool::eraser, Tool::redact, Tool::ellipse};
  for (unsigned seed = 1; seed <= 250; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Image img = Gradient(60, 40);
    Doc doc;
    std::vector<Image> undo, redo;  // pictures an undo and a redo must bring back
    // At most 189 steps, each adding one entry at most, so the limit of 200 is out of reach.
    // Baking would make the oldest pictures unreachable for Undo.
    const int steps = 120 + pick(70);
    for (int step = 0; step < steps; ++step) {
      const Image before = img;
      const std::size_t hist = doc.HistCount();
      const int action = pick(14);
      bool recorded = false;
      if (action < 6) {
        const Tool t = tools[pick(static_cast<int>(std::size(tools)))];
        const Op op = t == Tool::text
                          ? TextOp({pick(80) - 10, pick(60) - 10}, L"ab", 10)
                          : Mark(t, {{pick(80) - 10, pick(60) - 10}, {pick(80) - 10, pick(60) - 10}},
                                 1 + pick(4), Color{static_cast<uint8_t>(pick(256)), 0, 0});
        if (Affects(img, op, raster)) recorded = doc.Push(img, op, raster) != 0;
      } else if (action == 6 || action == 7) {
        const bool back = action == 6;
        std::vector<Image>& from = back ? undo : redo;
        std::vector<Image>& to = back ? redo : undo;
        // When there is nothing to undo or redo the call returns false and both stacks stay as
        // they are.
        if (back ? doc.Undo(img, raster) : doc.Redo(img, raster)) {
          ASSERT_FALSE(from.empty()) << "seed " << seed << " step " << step;
          EXPECT_TRUE(SamePixels(img, from.back()))
              << (back ? "undo" : "redo") << ", seed " << seed << " step " << step;
          from.pop_back();
          // The picture left behind is what the opposite call must bring back.
          to.push_back(before);
        }
      } else if (!doc.Ops().empty()) {
        const uint32_t id = doc.Ops()[static_cast<std::size_t>(pick(static_cast<int>(doc.OpCount())))].id;
        bool done = false;
        switch (action) {
          case 8: done = doc.Translate(img, id, pick(9) - 4, pick(9) - 4, raster, pick(2) == 0, true); break;
          case 9: {
            const Box b = doc.BoundsOf(id, raster);
            done = doc.Scale(img, id, b, Box{b.x0, b.y0, b.x1 + pick(20) - 5, b.y1 + pick(20) - 5}, raster);
            break;
          }
          case 10: done = doc.Remove(img, id, raster); break;
          case 11: done = doc.SetColor(img, id, Color{0, static_cast<uint8_t>(pick(256)), 0}, raster); break;
          case 12: done = doc.SetText(img, id, pick(3) == 0 ? L" " : pick(2) ? L"abc" : L"x", raster); break;
          default: break;
        }
        // A nudge merged into the step before it adds no step of its own.
        recorded = done && doc.HistCount() != hist;
      }
      if (recorded) {
        // A merged nudge never gets here, so the picture from before the first nudge stays on top
        // and one undo must take back both.
        undo.push_back(before);
        redo.clear();
      }
      ASSERT_LE(doc.HistCount(), Doc::kMaxHist) << "the sessions must stay below the limit";
      // The stacks model the document: one picture per entry. A step recorded twice, or not at
      // all, shows up here at once.
      ASSERT_EQ(undo.size(), doc.HistCount()) << "seed " << seed << " step " << step;
      ASSERT_EQ(redo.size(), doc.RedoCount()) << "seed " << seed << " step " << step;
      if (HasFailure()) return;
    }
    ASSERT_FALSE(doc.Baked());
  }
}

}  // namespace
}  // namespace zibedit
