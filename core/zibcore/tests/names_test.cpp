/*
 * Checks the file name helpers by comparing exact strings, so padding, separators and letter case
 * all count. The tables pair an input with its expected text, and the UniquePath tests pass the
 * list of taken paths directly, so no files are created.
 */
#include <zibcore/names.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ShotName, FormatsLocalTimeAndNormalisesTheExtension) {
  struct Case {
    const char* ext;
    const char* want;
  } cases[] = {
      {"JPG", "JorvaneZib_20240307_090502.jpg"},
      {"jpeg", "JorvaneZib_20240307_090502.jpeg"},
      {"Tga", "JorvaneZib_20240307_090502.tga"},
      {"bmp", "JorvaneZib_20240307_090502.bmp"},
      {"gif", "JorvaneZib_20240307_090502.png"},
      {"", "JorvaneZib_20240307_090502.png"},
      {".png", "JorvaneZib_20240307_090502.png"},  // a dot is not expected: refused
  };
  for (const auto& c : cases) {
    // The single-digit month, day, hour, minute and second show the zero padding: 9, 5, 2 becomes
    // 090502.
    EXPECT_EQ(zibcore::ShotName(2024, 3, 7, 9, 5, 2, c.ext), c.want) << c.ext;
  }
  EXPECT_EQ(zibcore::ShotName(1999, 12, 31, 23, 59, 59, "png"), "JorvaneZib_19991231_235959.png");
}

TEST(CanWrite, AcceptsTheFiveImageExtensionsInAnyCase) {
  for (const char* ok : {"png", "PNG", "jpg", "JPEG", "jpeg", "bmp", "TgA"}) {
    EXPECT_TRUE(zibcore::CanWrite(ok)) << ok;
  }
  // "pn" and "pngx" make sure that the whole extension is compared, not a prefix.
  for (const char* no : {"gif", "", ".png", "pn", "pngx", "tiff", "mp4"}) {
    EXPECT_FALSE(zibcore::CanWrite(no)) << no;
  }
  // The list shown to the user is exactly the writable set without the jpeg alias.
  EXPECT_STREQ(zibcore::WriteExtList(), "bmp jpg png tga");
}

TEST(ExtOf, TakesTheLastDotOfTheLastComponent) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/a/b.c/name", ""},
      {"C:\\dir.x\\shot.PNG", "png"},
      {"x.", ""},
      {".png", "png"},
      {"noext", ""},
      {"/home/u/a.tar.GZ", "gz"},
      {"rec.GIF", "gif"},
      {"dir.d/", ""},
      {"", ""},
  };
  // "x." and "dir.d/" are both empty for different reasons: nothing follows the dot in the first,
  // while a separator follows it in the second.
  for (const auto& c : cases) EXPECT_EQ(zibcore::ExtOf(c.path), c.want) << c.path;
}

TEST(ClampDelay, BoundsToZeroToSixty) {
  // Covers both limits, the value just above the upper one and the ends of the 32-bit range.
  const int cases[][2] = {{-3, 0}, {0, 0}, {3, 3}, {60, 60}, {61, 60}, {INT32_MIN, 0}, {INT32_MAX, 60}};
  for (const auto& c : cases) EXPECT_EQ(zibcore::ClampDelay(c[0]), c[1]) << c[0];
}

TEST(JoinPath, JoinsWithOneSeparator) {
  EXPECT_EQ(zibcore::JoinPath("", "a.png"), "a.png");
  EXPECT_EQ(zibcore::JoinPath("/tmp", "a.png"), "/tmp/a.png");
  EXPECT_EQ(zibcore::JoinPath("/tmp///", "a.png"), "/tmp/a.png");
  // The root loses its only slash to the trimming and gets it back from the join.
  EXPECT_EQ(zibcore::JoinPath("/", "a.png"), "/a.png");
}

TEST(UniquePath, InsertsTheFirstFreeNumberBeforeTheExtension) {
  EXPECT_EQ(zibcore::UniquePath("/d", "a.png", {}), "/d/a.png");
  EXPECT_EQ(zibcore::UniquePath("/d", "a.png", {"/d/a.png"}), "/d/a (2).png");
  // The gap at 3 is used although 4 is taken, so the number is the first free one, not the highest
  // plus one.
  EXPECT_EQ(zibcore::UniquePath("/d", "a.png", {"/d/a.png", "/d/a (2).png", "/d/a (4).png"}),
            "/d/a (3).png");
  EXPECT_EQ(zibcore::UniquePath("/d", "a.b.gif", {"/d/a.b.gif"}), "/d/a.b (2).gif");
  EXPECT_EQ(zibcore::UniquePath("/d", "noext", {"/d/noext"}), "/d/noext (2)");
  // With no directory the paths in the list are bare names and are matched as such.
  EXPECT_EQ(zibcore::UniquePath("", "a.png", {"a.png"}), "a (2).png");
}

TEST(UniquePath, NeverAnswersATakenPathPastTheUsualRange) {
  // Every number up to 9999 taken: the answer must still be a free path, not the
  // plain name that would overwrite the first file.
  std::vector<std::string> taken{"/d/a.png"};
  // Together with the plain name this makes 9999 taken paths, leaving 10000 as the first free
  // number.
  for (int n = 2; n <= 9999; ++n) taken.push_back("/d/a (" + std::to_string(n) + ").png");
  const std::string got = zibcore::UniquePath("/d", "a.png", taken);
  EXPECT_EQ(got, "/d/a (10000).png");
  // Compares with the full list, so the result is proved free even apart from its exact text.
  for (const auto& t : taken) ASSERT_NE(got, t);
}

}  // namespace
