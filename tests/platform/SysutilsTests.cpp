/*
 * Tests the class-library-style helpers: integer parsing with decimal and hex forms, file name
 * splitting, file and folder tests, a string list, and finding the XDG base folders with their
 * fallbacks to the home folder.
 */
#include "Sysutils.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Classes.h"

// Leading spaces are allowed but trailing ones are not; a sign may come before $; decimal text
// must fit an int exactly, so one past either limit gives the default.
TEST(StrToIntDef, FollowsTheClassLibraryRules) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"0x278", 632},
      {"$278", 632},
      {"0X278", 632},
      {"888", 888},
      {"  42", 42},
      {"-1", -1},
      {"+7", 7},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"$FFFFFFFF", -1},  // hex spans the whole 32-bit pattern
      {"abc", -99},
      {"0x", -99},
      {"$", -99},
      {"", -99},
      {"12a", -99},
      {"2147483648", -99},
      {"-2147483649", -99},
      {"1 ", -99},
      {"$100000000", -99},
      {"-", -99},
  };
  // The quoted text names the case that failed.
  for (const Case& c : cases)
    EXPECT_EQ(StrToIntDef(c.text, -99), c.expected) << '"' << c.text << '"';
}

TEST(StrToInt, RejectsTextWithTheLibraryMessage) {
  EXPECT_EQ(StrToInt("$10"), 16);
  try {
    StrToInt("abc");
    FAIL();
  } catch (const EConvertError& e) {
    // The message quotes the rejected text.
    EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
  }
}

TEST(FileNames, SplitOnTheLastDelimiter) {
  EXPECT_EQ(ExtractFilePath("/opt/zorfel/Zorfel"), "/opt/zorfel/");
  EXPECT_EQ(ExtractFilePath("Zorfel"), "");
  EXPECT_EQ(ExtractFileName("/a/b.c/d"), "d");
  // The extension comes from the last name only, so the dot in folder b.c does not count; only the
  // last dot counts (".brn").
  EXPECT_EQ(ExtractFileExt("/a/b.c/d"), "");
  EXPECT_EQ(ExtractFileExt("/a/image.HEX"), ".HEX");
  EXPECT_EQ(ExtractFileExt("/a/archive.tar.brn"), ".brn");
  EXPECT_EQ(ChangeFileExt("/a/x.hex", ".bin"), "/a/x.bin");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
}

TEST(FileExists, IsFalseForAFolder) {
  // FileExists is false for a folder, for an empty name and for a missing path.
  EXPECT_FALSE(FileExists("/tmp"));
  EXPECT_TRUE(DirectoryExists("/tmp"));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists("/no/such/file"));
}

TEST(StringList, KeepsOrderAndSearchesWithoutCase) {
  TStringList list;
  list.Add("/a/One.hex");
  list.Add("/a/two.hex");
  list.Insert(0, "zero");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], "zero");
  EXPECT_EQ(list.IndexOf("/A/ONE.HEX"), 1);
  EXPECT_EQ(list.IndexOf("missing"), -1);
  // Move takes "zero" out of index 0 and puts it at index 2, the end of the three.
  list.Move(0, 2);
  EXPECT_EQ(list[2], "zero");
  list.Delete(0);
  EXPECT_EQ(list[0], "/a/two.hex");
  EXPECT_THROW(list.Get(5), Exception);
}

// The variable when absolute, else below the home folder; a relative HOME
// gives way to the password entry's folder.
TEST(XdgBaseFolder, TakesAbsoluteValuesOnlyAndFallsBackToTheHomeFolder) {
  const char* savedHome = std::getenv("HOME");
  // The text of getenv is copied because later setenv calls may change it.
  const std::string home = savedHome != nullptr ? savedHome : "";
  const passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  const std::string own = entry->pw_dir;

  setenv("HOME", "/home/elsewhere", 1);
  setenv("ZORFEL_TEST_BASE", "/data/base", 1);
  EXPECT_EQ(XdgBaseFolder("ZORFEL_TEST_BASE", ".local/share"), "/data/base");
  setenv("ZORFEL_TEST_BASE", "relative/base", 1);
  EXPECT_EQ(XdgBaseFolder("ZORFEL_TEST_BASE", ".local/share"), "/home/elsewhere/.local/share");
  unsetenv("ZORFEL_TEST_BASE");
  EXPECT_EQ(XdgBaseFolder("ZORFEL_TEST_BASE", ".cache"), "/home/elsewhere/.cache");
  setenv("HOME", "relative", 1);
  EXPECT_EQ(HomeFolder(), own);
  EXPECT_EQ(XdgBaseFolder("ZORFEL_TEST_BASE", ".cache"), own + "/.cache");

  // The old HOME is restored, or removed if it was not set, so later tests see the environment
  // they started with.
  if (savedHome != nullptr)
    setenv("HOME", home.c_str(), 1);
  else
    unsetenv("HOME");
}
