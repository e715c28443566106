/*
 * Tests TIniFile, the settings reader and writer, against a Zorfel.ini file in a fresh temporary
 * folder made for each test. Put writes the file's raw text before the object under test opens it,
 * and Contents reads back what the writes left on disk. The tests cover defaults for a missing
 * file, number and flag conversion, where writes land, duplicate and overlong entries, embedded
 * line breaks, refused writes and OpenSettingsFile.
 */
#include "Inifiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Wqsysfun.h"

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the template must be a writable array; Dir copies
    // the result before tmpl goes out of scope.
    char tmpl[] = "/tmp/zorfel-ini-XXXXXX";
    Dir = mkdtemp(tmpl);
    Path = Dir + "/Zorfel.ini";
  }
  void TearDown() override {
    // A test can leave the folder read-only, and remove_all could then not delete the file inside
    // it, so write permission comes back first.
    chmod(Dir.c_str(), 0755);
    fs::remove_all(Dir);
    // The opener test sets a program path; clearing it keeps later tests from opening a settings
    // file in this removed folder.
    SetProgramFileNameForTesting("");
  }
  void Put(const std::string& text) { std::ofstream(Path, std::ios::binary) << text; }
  std::string Contents() {
    std::ifstream in(Path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Dir, Path;
};

TEST_F(SettingsFile, MissingFileGivesEveryDefault) {
  TIniFile ini(Path);
  EXPECT_EQ(ini.ReadInteger("APP", "ISPBOARD", 0), 0);
  EXPECT_EQ(ini.ReadInteger("CUSTOM", "LPT_BASS_ADDRESS", 888), 888);
  EXPECT_TRUE(ini.ReadBool("CUSTOM", "EN_SETTING", true));
  EXPECT_FALSE(ini.ReadBool("APP", "Lock", false));
  EXPECT_EQ(ini.ReadString("APP", "LAST_FILE", ""), "");
  EXPECT_EQ(ini.ReadInteger("RTD2120IB_512", "COUNT", 100), 100);
  // Every read falls back to the default given, and reading creates no file.
  EXPECT_FALSE(fs::exists(Path)) << "reading must not create the file";
}

TEST_F(SettingsFile, ValuesReadWithTheConversionRules) {
  Put("[CUSTOM]\nLPT_BASS_ADDRESS=0x278\nB=$278\nC=abc\nD=0x\n"
      "[APP]\nLock=2\nL2=true\nL3=\n");
  TIniFile ini(Path);
  struct Case {
    const char* section;
    const char* key;
    int def;
    int expected;
  } ints[] = {{"CUSTOM", "LPT_BASS_ADDRESS", 888, 632}, {"CUSTOM", "B", 888, 632},
              {"CUSTOM", "C", 888, 888}, {"CUSTOM", "D", 888, 888}};
  for (const Case& c : ints) EXPECT_EQ(ini.ReadInteger(c.section, c.key, c.def), c.expected) << c.key;
  EXPECT_TRUE(ini.ReadBool("APP", "Lock", false));
  // A flag is read as a number: Lock=2 is true, while the word "true" is not a number and reads as
  // false.
  EXPECT_FALSE(ini.ReadBool("APP", "L2", false));
  EXPECT_FALSE(ini.ReadBool("APP", "L3", false));
  // Names match without regard to case.
  EXPECT_EQ(ini.ReadInteger("custom", "lpt_bass_address", 888), 632);
  EXPECT_TRUE(ini.ReadBool("app", "LOCK", false));
}

TEST_F(SettingsFile, WritesAppendInOrderOfFirstWriteAndNeverDelete) {
  TIniFile ini(Path);
  ini.WriteInteger("APP", "LAST_ISP", -1);
  ini.WriteInteger("APP", "ISPBOARD", 2);
  ini.WriteBool("APP", "Lock", true);
  ini.WriteString("APP", "LAST_FILE", "");
  ini.WriteInteger("FIRE_FILES", "FIRE_COUNT", 0);
  ini.WriteInteger("app", "ispboard", 1);  // same key, other case: replaced in place
  // The first spelling written stays ("ISPBOARD"), and only its value changes to 1; true is stored
  // as 1; a new section goes after the existing ones.
  EXPECT_EQ(Contents(),
            "[APP]\nLAST_ISP=-1\nISPBOARD=1\nLock=1\nLAST_FILE=\n[FIRE_FILES]\nFIRE_COUNT=0\n");
  EXPECT_EQ(ini.ReadString("APP", "LAST_FILE", "default"), "") << "an empty value keeps its key";
}

TEST_F(SettingsFile, RecentFilesKeepOldKeysAboveTheCount) {
  Put("; kept as it is\n[FIRE_FILES]\nFIRE_COUNT=2\nFILE1=a\nFILE2=b\nFILE3=c\nFILE4=d\nFILE5=e\n"
      "[RTD2120IB_512]\nCOUNT=7\n");
  TIniFile ini(Path);
  EXPECT_EQ(ini.ReadInteger("FIRE_FILES", "FIRE_COUNT", 0), 2);
  ini.WriteInteger("FIRE_FILES", "FIRE_COUNT", 3);
  ini.WriteString("FIRE_FILES", "FILE1", "x");
  ini.WriteString("FIRE_FILES", "FILE2", "y");
  ini.WriteString("FIRE_FILES", "FILE3", "z");
  ini.WriteString("FIRE_FILES", "FILE6", "new");
  // The comment line and FILE4 and FILE5, above the new count of 3, all stay; FILE6 goes to the
  // end of its own section, before [RTD2120IB_512].
  EXPECT_EQ(Contents(),
            "; kept as it is\n[FIRE_FILES]\nFIRE_COUNT=3\nFILE1=x\nFILE2=y\nFILE3=z\nFILE4=d\n"
            "FILE5=e\nFILE6=new\n[RTD2120IB_512]\nCOUNT=7\n");
}

TEST_F(SettingsFile, FirstOfDuplicatesWinsAndLongValuesAreCut) {
  std::string longValue(3000, 'v');
  Put("[A]\nK=first\nK=second\nL=" + longValue + "\n[a]\nK=third\nM=1\n");
  TIniFile ini(Path);
  EXPECT_EQ(ini.ReadString("A", "K", ""), "first");
  // 3000 characters are cut to 2047.
  EXPECT_EQ(ini.ReadString("A", "L", "").size(), 2047u);
  // [a] matches [A] regardless of case, so it counts as a repeat and M is not found.
  EXPECT_EQ(ini.ReadString("A", "M", "none"), "none") << "a repeated section is not read";
}

TEST_F(SettingsFile, ALineBreakInAValueCannotAddKeys) {
  TIniFile ini(Path);
  ini.WriteString("APP", "LAST_FILE", "/tmp/a\n[CUSTOM]\nEN_SETTING=0");
  EXPECT_EQ(ini.ReadString("APP", "LAST_FILE", ""), "/tmp/a");
  // Only the text before the line break is kept, so the [CUSTOM] line never becomes a key and
  // EN_SETTING keeps its default.
  EXPECT_TRUE(ini.ReadBool("CUSTOM", "EN_SETTING", true));
}

TEST_F(SettingsFile, RefusedWriteRaisesWithThePathAndKeepsTheFile) {
  Put("[APP]\nISPBOARD=1\n");
  for (bool readOnlyFolder : {false, true}) {
    // First pass: the file is read-only in a writable folder; second pass: the file is writable
    // but the folder is 0555, so nothing new can be made in it.
    chmod(Path.c_str(), readOnlyFolder ? 0644 : 0444);
    chmod(Dir.c_str(), readOnlyFolder ? 0555 : 0755);
    TIniFile ini(Path);
    try {
      ini.WriteInteger("APP", "ISPBOARD", 2);
      ADD_FAILURE() << "write was not refused";
    } catch (const EIniFileException& e) {
      EXPECT_EQ(e.Message(), "Unable to write to " + Path);
    }
    chmod(Dir.c_str(), 0755);
    EXPECT_EQ(Contents(), "[APP]\nISPBOARD=1\n");
  }
  // Only Zorfel.ini may remain after both refused writes.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1)
      << "no temporary file may be left behind";
}

TEST_F(SettingsFile, OpenerUsesTheProgramFolderAlsoFromAPlugin) {
  SetProgramFileNameForTesting(Dir + "/Zorfel");
  TIniFile* ini = OpenSettingsFile();
  // The opener takes the folder of the program path Dir/Zorfel and names Zorfel.ini in it, which
  // is the fixture's Path.
  EXPECT_EQ(ini->FileName(), Path);
  ini->WriteInteger("RTD2120IB_512", "COUNT", 5);
  delete ini;
  EXPECT_EQ(Contents(), "[RTD2120IB_512]\nCOUNT=5\n");
}
