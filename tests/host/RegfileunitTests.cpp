#include "Regfileunit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Appicon.h"
#include "ProgramFolder.h"
#include "Registry.h"
#include "Texts.h"

namespace fs = std::filesystem;

namespace {

// A user of our own: home, data and configuration folders in a scratch
// folder, and a program file there that records how it was started.
class Associations : public testing::Test {
 protected:
  void SetUp() override {
    Data = Folder.Path + "/data";
    Config = Folder.Path + "/config";
    Save("HOME", Folder.Path);
    Save("XDG_DATA_HOME", Data);
    Save("XDG_CONFIG_HOME", Config);
    UseProgram(Folder.Path + "/bin/Zorfel");
  }
  void TearDown() override {
    for (const auto& [name, value] : Saved) {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
  }
  void Save(const std::string& name, const std::string& value) {
    const char* old = getenv(name.c_str());
    Saved.emplace_back(name, old != nullptr ? old : "");
    setenv(name.c_str(), value.c_str(), 1);
  }
  // Makes the program file (it writes its argument count and arguments
  // beside itself) and makes it the running one. The record is written
  // aside and moved into place, so whoever waits for it to appear reads
  // it whole.
  void UseProgram(const std::string& path) {
    Program = path;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$0.starting\" &&"
                           " mv \"$0.starting\" \"$0.started\"\n";
    chmod(path.c_str(), 0755);
    SetProgramFileNameForTesting(path);
  }
  // Standard output of a shell command, its exit status in status.
  static std::string Run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    int rc = pclose(pipe);
    if (status != nullptr) *status = WEXITSTATUS(rc);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string Packages() const {
    std::string names;
    for (const auto& e : fs::directory_iterator(Data + "/mime/packages"))
      names += e.path().filename().string() + " ";
    return names;
  }
  std::string Desktop() const { return Data + "/applications/zorfel.desktop"; }

  TProgramFolder Folder{"zorfel-assoc"};
  std::string Data, Config, Program;
  std::vector<std::pair<std::string, std::string>> Saved;
};

}  // namespace

TEST_F(Associations, AllOffTouchesNothing) {
  WriteAssociations(false, false, false);
  EXPECT_FALSE(fs::exists(Data));
  EXPECT_FALSE(fs::exists(Config));
}

TEST_F(Associations, H00AloneRegistersH00AndH01) {
  WriteAssociations(false, false, true);
  EXPECT_EQ(Packages(), "zorfel-h00.xml zorfel-h01.xml ");
  const std::string h01 = FileText(Data + "/mime/packages/zorfel-h01.xml");
  EXPECT_NE(h01.find("<mime-type type=\"application/x-zorfel\">"), std::string::npos) << h01;
  EXPECT_NE(h01.find("<glob pattern=\"*.h01\" weight=\"80\"/>"), std::string::npos) << h01;
  EXPECT_TRUE(fs::exists(Desktop()));
}

TEST_F(Associations, HexFileOpensWithTheProgram) {
  fs::create_directories(Config);
  std::ofstream(Config + "/mimeapps.list")
      << "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
         "text/plain=gedit.desktop;\napplication/x-zorfel=old.desktop;\n";
  WriteAssociations(false, true, false);
  EXPECT_EQ(Packages(), "zorfel-hex.xml ");

  const std::string hex = Folder.Put("x.hex", ":00000001FF\n");
  // The desktop's own view: GLib's MIME lookup, and xdg-mime's default.
  const std::string env = "XDG_CURRENT_DESKTOP=GNOME ";
  EXPECT_EQ(Run(env + "xdg-mime query filetype " + hex), "application/x-zorfel");
  EXPECT_EQ(Run("xdg-mime query default application/x-zorfel"), "zorfel.desktop");
  int status = -1;
  EXPECT_EQ(Run("desktop-file-validate " + Desktop(), &status), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(FileText(Config + "/mimeapps.list"),
            "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
            "text/plain=gedit.desktop;\napplication/x-zorfel=zorfel.desktop;\n")
      << "the user's other entries stay";

  EXPECT_EQ(FileText(Data + "/icons/hicolor/scalable/mimetypes/application-x-zorfel.svg"),
            IconSvg(1).toStdString());
  EXPECT_EQ(FileText(Data + "/icons/hicolor/scalable/apps/zorfel.svg"), IconSvg(0).toStdString());
}

TEST_F(Associations, ProgramPathWithBlanksStaysOneWord) {
  // Blanks, and a character the entry's format escapes.
  UseProgram(Folder.Path + "/My $Programs/Zorfel");
  WriteAssociations(true, false, false);
  const std::string entry = FileText(Desktop());
  EXPECT_NE(entry.find("\nExec=\"" + Folder.Path + "/My \\\\$Programs/Zorfel\" %f\n"),
            std::string::npos)
      << entry;
  int status = -1;
  EXPECT_EQ(Run("desktop-file-validate " + Desktop(), &status), "");
  EXPECT_EQ(status, 0);
  // Launched by the desktop with a file whose name has blanks too: the
  // program gets that file as its one argument.
  const std::string file = Folder.Put("an image.bin", "x");
  Run("gio launch " + Desktop() + " '" + file + "'");
  const std::string started = Program + ".started";
  for (int i = 0; i < 3000 && !fs::exists(started); ++i) usleep(10000);  // gio does not wait
  EXPECT_EQ(FileText(started), "1|" + file + "|");
}

TEST_F(Associations, ProgramMovedRewritesTheCommand) {
  WriteAssociations(false, true, false);
  UseProgram(Folder.Path + "/elsewhere/Zorfel");
  WriteAssociations(false, true, false);
  EXPECT_NE(FileText(Desktop()).find("\nExec=\"" + Program + "\" %f\n"), std::string::npos);
}

TEST_F(Associations, RefusedWriteRaisesAndKeepsWhatWasWritten) {
  // A folder where the ".h00" entry must go binds root as well.
  fs::create_directories(Data + "/mime/packages/zorfel-h00.xml/in-the-way");
  try {
    WriteAssociations(true, true, true);
    ADD_FAILURE() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for ''");
  }
  EXPECT_EQ(Packages(), "zorfel-h00.xml zorfel-hex.xml ") << ".h01 and .bin never came";
  EXPECT_NE(FileText(Data + "/mime/packages/zorfel-hex.xml").find("*.hex"), std::string::npos);
  EXPECT_TRUE(fs::exists(Desktop()));
}

TEST_F(Associations, NeverWritesThroughASymlink) {
  const std::string outside = Folder.Put("outside", "precious");
  fs::create_directories(Data + "/applications");
  fs::create_symlink(outside, Desktop());
  WriteAssociations(false, true, false);
  EXPECT_EQ(FileText(outside), "precious");
  EXPECT_FALSE(fs::is_symlink(Desktop())) << "replaced by an entry of its own";

  fs::rename(Data + "/mime", Folder.Path + "/real-mime");
  fs::create_directory_symlink(Folder.Path + "/real-mime", Data + "/mime");
  EXPECT_THROW(WriteAssociations(false, true, false), ERegistryException)
      << "a folder below the data folder is not followed either";
}

// A dotfiles set-up links the defaults list from elsewhere, perhaps through
// a further link: the file the links lead to gets the entry, as the user
// keeps it, and the links stay.
TEST_F(Associations, ALinkedDefaultsListIsWrittenWhereItLeads) {
  const std::string real =
      Folder.Put("dotfiles/mimeapps.list", "[Default Applications]\ntext/plain=editor.desktop;\n");
  chmod(real.c_str(), 0600);
  fs::create_directories(Config);
  fs::create_symlink("dotfiles/mimeapps.list", Folder.Path + "/hop");
  fs::create_symlink(Folder.Path + "/hop", Config + "/mimeapps.list");
  WriteAssociations(false, true, false);
  EXPECT_TRUE(fs::is_symlink(Config + "/mimeapps.list"));
  EXPECT_TRUE(fs::is_symlink(Folder.Path + "/hop"));
  EXPECT_EQ(FileText(real),
            "[Default Applications]\ntext/plain=editor.desktop;\n"
            "application/x-zorfel=zorfel.desktop;\n");
  struct stat st;
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(
      std::distance(fs::directory_iterator(Folder.Path + "/dotfiles"), fs::directory_iterator()), 1)
      << "no temporary file may be left behind";
}

// What the user does not own is not followed, and a link to nothing is not
// made a file: the start is refused, and standard error names the path that
// stood in the way.
TEST_F(Associations, ALinkToNothingOrOfAnotherUserIsRefusedAndNamed) {
  const std::string list = Config + "/mimeapps.list", hop = Folder.Path + "/hop";
  const std::string real = Folder.Path + "/dotfiles/mimeapps.list";
  fs::create_directories(Config);
  fs::create_symlink(hop, list);
  fs::create_symlink(real, hop);
  auto refusedNaming = [&](const std::string& path) {
    testing::internal::CaptureStderr();
    EXPECT_THROW(WriteAssociations(false, true, false), ERegistryException);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(path + " not written"), std::string::npos) << err;
  };
  {
    SCOPED_TRACE("a link to nothing");
    refusedNaming(real);
    EXPECT_FALSE(fs::exists(real));
  }

  Folder.Put("dotfiles/mimeapps.list", "kept\n");
  for (const std::string& given : {real, hop, list}) {
    SCOPED_TRACE(given);
    if (lchown(given.c_str(), 54321, 54321) != 0)
      GTEST_SKIP() << "this process cannot give a file to another owner";
    refusedNaming(given);
    EXPECT_EQ(FileText(real), "kept\n");
    EXPECT_TRUE(fs::is_symlink(list));
    ASSERT_EQ(lchown(given.c_str(), geteuid(), getegid()), 0);
  }
}
