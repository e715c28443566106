// The real program, started as users start it, on an X server of its own:
// a file on the command line, F9 pressed on the keyboard, the title the
// window manager shows during a burn, further copies handing their files to
// the first (from other folders, several at once, during a burn), the Exit
// button, and the file types registered at start.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "BurnImages.h"
#include "Desktop.h"
#include "FakePpdev.h"

namespace {

using namespace e2e;

constexpr const char* Caption = "Zyr Zorfel Tools";

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "xprop"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    X = std::make_unique<TXServer>();
  }

  std::unique_ptr<TProcess> Start(const std::vector<std::string>& arguments,
                                  const std::string& flash,
                                  std::map<std::string, std::string> extra = {},
                                  const std::string& folder = "", std::string log = "") {
    std::vector<std::string> argv{Copy.Program()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto env = Copy.Environment(*X, flash);
    for (const auto& [k, v] : extra) env[k] = v;
    if (log.empty()) log = (Copy.Root / "program.log").string();
    return std::make_unique<TProcess>(argv, env, log, folder);
  }
  // The process's main window, once it is on the screen.
  std::string WindowOf(TProcess& p, double seconds = 30) {
    std::string window;
    WaitFor(
        [&] {
          const std::vector<std::string> w = X->Windows(p.Pid);
          if (!w.empty()) window = w.front();
          return !window.empty() || !p.Running();
        },
        seconds);
    return window;
  }
  // An MTV512 image in an Intel HEX file.
  std::string PutImage(const std::string& name, const burntest::Bytes& image) {
    return Copy.Put(name, burntest::HexText(image));
  }
  bool FlashHolds(const std::string& flash, const burntest::Bytes& image) {
    const std::string bytes = FileText(flash);
    return bytes.size() >= image.size() &&
           std::equal(image.begin(), image.end(), bytes.begin(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  }
  bool FlashErased(const std::string& flash) {
    const std::string bytes = FileText(flash);
    return std::all_of(bytes.begin(), bytes.end(), [](char b) { return b == '\xFF'; });
  }
  // The log's text (xclip needed): a click into it, Ctrl+A, Ctrl+C, and the desktop's
  // clipboard read.
  std::string LogText(const std::string& window) {
    const auto [x, y] = X->Position(window);
    X->Click(x + 243, y + 372);
    X->Key(window, "ctrl+a");
    X->Key(window, "ctrl+c");
    return X->Tool("xclip -o -selection clipboard");
  }
  // How often a line occurs in the log.
  static int Count(const std::string& log, const std::string& line) {
    int n = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }
  static int Burns(const std::string& log) { return Count(log, "Begin fire..."); }
  // The number of burns once the window has settled: the caption back in
  // the title, the log ending in a result, and the same a moment later, so
  // a burn started behind the last one would be seen.
  int SettledBurns(const std::string& window) { return Burns(SettledLog(window)); }
  std::string SettledLog(const std::string& window) {
    std::string last;
    WaitFor([&] {
      if (X->Title(window) != Caption) return false;
      const std::string now = LogText(window);
      const bool settled = now == last && now.find("Success") != std::string::npos;
      last = now;
      if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return settled;
    });
    return last;
  }
  // The program started with the image as its current file and nothing on
  // its command line; its window once it shows the plain caption ("" when
  // it did not come to that).
  std::string StartIdle(const burntest::Bytes& image, const std::string& flash,
                        std::unique_ptr<TProcess>& program) {
    Copy.WriteSettings("[APP]\nLAST_FILE=" + PutImage("images/current.hex", image) + "\n");
    program = Start({}, flash);
    const std::string window = WindowOf(*program);
    if (window.empty() || !WaitFor([&] { return X->Title(window) == Caption; })) return "";
    return window;
  }
  // The environment that puts the program's parallel port on the made-up
  // ppdev of `root`, with a chip whose flash goes to `flash`.
  static std::map<std::string, std::string> OnThePort(const TFakePortRoot& root,
                                                      const std::string& flash) {
    std::map<std::string, std::string> env{{"ZORFEL_SIM", ""},
                                           {"LD_PRELOAD", ZORFEL_FAKE_PARPORT},
                                           {"ZORFEL_TEST_PARPORT_ROOT", root.Path.string()},
                                           {"ZORFEL_TEST_PARPORT_FLASH", flash}};
    env["ASAN_OPTIONS"] = AsanOptionsWithPreload();
    return env;
  }
  // AddressSanitizer wants its runtime first of all libraries, and a
  // preloaded one comes before it.
  static std::string AsanOptionsWithPreload() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
  }
  // Clicks the window's Exit button.
  void ClickExit(const std::string& window) {
    const auto [x, y] = X->Position(window);
    X->Click(x + 31 + 425 / 2, y + 266 + 26 / 2);
  }

  // The process's box (a dialog, as the window manager is told), once one
  // is up; "" when none came.
  std::string BoxOf(TProcess& p) {
    std::string box;
    WaitFor([&] {
      for (const std::string& w : X->Windows(p.Pid))
        if (X->Tool("xprop -id " + w + " _NET_WM_WINDOW_TYPE").find("DIALOG") != std::string::npos)
          box = w;
      return !box.empty();
    });
    return box;
  }

  TProgramCopy Copy;
  std::unique_ptr<TXServer> X;
};

// Started with a file, the program burns it as soon as its window shows;
// Exit then writes the settings in their order and the program ends with 0.
TEST_F(ProgramTest, AFileOnTheCommandLineIsBurnedAndExitSavesTheSettings) {
  const burntest::Bytes image = burntest::RandomImage(3, 0x800);
  const std::string file = PutImage("images/first.hex", image);
  const std::string flash = (Copy.Root / "flash.bin").string();
  auto program = Start({file}, flash);
  const std::string window = WindowOf(*program);
  ASSERT_FALSE(window.empty()) << FileText((Copy.Root / "program.log").string());
  EXPECT_TRUE(WaitFor([&] { return FlashHolds(flash, image); }));
  EXPECT_TRUE(WaitFor([&] { return X->Title(window) == Caption; }));
  // The program's icon is what the task bar shows for the window.
  EXPECT_NE(X->Tool("xprop -id " + window + " _NET_WM_ICON").find("Icon ("), std::string::npos);
  ClickExit(window);
  ASSERT_TRUE(program->Wait(30));
  EXPECT_EQ(program->ExitCode(), 0);
  // The plug-in scan left the RTD2120 plug-in loaded; picking the first
  // plug-in unloaded it, which wrote its use count first.
  EXPECT_EQ(Copy.Settings(),
            "[RTD2120IB_512]\nCOUNT=100\n[APP]\nLAST_ISP=0\nISPBOARD=0\nLock=0\nLAST_FILE=" + file +
                "\nPARALLEL_IIC_DELAY=3\n[FIRE_FILES]\nFIRE_COUNT=1\nFILE1=" + file + "\n");
}

// F9 pressed on the keyboard burns the current file; meanwhile the window
// manager's title carries the progress ahead of the caption, where a task
// button shows it, and it comes back to the caption alone when the burn is
// over.
TEST_F(ProgramTest, F9BurnsAndTheTitleShowsTheProgress) {
  const burntest::Bytes image = burntest::RandomImage(4, 0x8000);
  const std::string flash = (Copy.Root / "flash.bin").string();
  std::unique_ptr<TProcess> program;
  const std::string window = StartIdle(image, flash, program);
  ASSERT_FALSE(window.empty());
  X->Key(window, "F9");
  std::vector<std::string> titles;
  const bool burned = WaitFor([&] {
    const std::string t = X->Title(window);
    if (titles.empty() || titles.back() != t) titles.push_back(t);
    return FlashHolds(flash, image) && t == Caption;
  });
  EXPECT_TRUE(burned);
  const std::regex progress("[0-9]+% [0-9]+s \xE2\x80\x94 " + std::string(Caption));
  EXPECT_TRUE(std::any_of(titles.begin(), titles.end(),
                          [&](const std::string& t) { return std::regex_match(t, progress); }))
      << "titles seen: " << ::testing::PrintToString(titles);
  EXPECT_EQ(X->Title(window), Caption);
}

// The extension function posts its progress on every pass, thousands of
// times a second; the window manager sees the title change once per text
// shown. Its texts run from 0% to 100% in tens and from 0 to 11 seconds, both
// only upwards, so there are at most 11 + 12 of them, and the caption after.
TEST_F(ProgramTest, TheExtensionFunctionChangesTheTitleOncePerText) {
  auto program = Start({}, (Copy.Root / "flash.bin").string());
  const std::string window = WindowOf(*program);
  ASSERT_FALSE(window.empty());
  const std::string log = (Copy.Root / "titles.log").string();
  TProcess spy(
      {"/usr/bin/stdbuf", "-oL", "xprop", "-spy", "-id", window, "_NET_WM_NAME", "WM_NAME"},
      {{"DISPLAY", X->Display}}, log);
  ASSERT_TRUE(WaitFor([&] { return FileText(log).find("_NET_WM_NAME") != std::string::npos; }));
  // Ctrl with a click on the extension button.
  const auto [x, y] = X->Position(window);
  X->Tool("xdotool keydown ctrl");
  X->Click(x + 31 + 209 / 2, y + 238 + 26 / 2);
  X->Tool("xdotool keyup ctrl");
  // Each property's values, in order, the first being its value at the start.
  std::map<std::string, std::vector<std::string>> seen;
  const auto read = [&] {
    seen.clear();
    std::istringstream lines(FileText(log));
    std::string line;
    while (std::getline(lines, line)) {
      const std::size_t open = line.find('"');
      if (open == std::string::npos) continue;
      seen[line.substr(0, line.find('('))].push_back(
          line.substr(open + 1, line.rfind('"') - open - 1));
    }
  };
  // Over once both titles have shown progress and come back to the caption.
  ASSERT_TRUE(WaitFor(
      [&] {
        read();
        const std::vector<std::string>& wide = seen["_NET_WM_NAME"];
        const std::vector<std::string>& narrow = seen["WM_NAME"];
        return wide.size() > 2 && wide.back() == Caption && narrow.size() > 2 &&
               narrow.back() == Caption;
      },
      60))
      << FileText(log).substr(0, 2000);
  const std::regex progress("[0-9]+% [0-9]+s \xE2\x80\x94 " + std::string(Caption));
  for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
    SCOPED_TRACE(property);
    const std::vector<std::string>& values = seen[property];
    ASSERT_FALSE(values.empty());
    std::string first;
    for (std::size_t i = 0; i < values.size() && i < 40; ++i) first += values[i] + "\n";
    EXPECT_LE(values.size() - 1, 11u + 12u + 1u) << first;
    EXPECT_EQ(values.back(), Caption);
  }
  // The 8-bit WM_NAME is shown in the locale's letters; the UTF-8 one as is.
  // xprop reads a title when it hears of a change, so on a busy machine it
  // may read the next text instead: the same text twice in a row is one.
  std::vector<std::string> titles = seen["_NET_WM_NAME"];
  titles.erase(std::unique(titles.begin(), titles.end()), titles.end());
  for (std::size_t i = 1; i + 1 < titles.size(); ++i)
    EXPECT_TRUE(std::regex_match(titles[i], progress)) << titles[i];
  ClickExit(window);
  EXPECT_TRUE(program->Wait(30));
}

// The window opens at its designed place where the screen holds it there;
// with everything twice as large the same place would put the lower part
// of the window off a 1280 x 1024 screen, so it moves up and left.
TEST_F(ProgramTest, TheWindowOpensOnTheScreen) {
  for (const char* scale : {"1", "2"}) {
    SCOPED_TRACE(scale);
    auto program = Start({}, (Copy.Root / "flash.bin").string(), {{"QT_SCALE_FACTOR", scale}});
    const std::string window = WindowOf(*program);
    ASSERT_FALSE(window.empty());
    const std::string geometry = X->Tool("xdotool getwindowgeometry " + window);
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_EQ(
        std::sscanf(geometry.c_str() + geometry.find("Position: "), "Position: %d,%d", &x, &y), 2);
    ASSERT_EQ(std::sscanf(geometry.c_str() + geometry.find("Geometry: "), "Geometry: %dx%d", &width,
                          &height),
              2);
    const int factor = std::atoi(scale);
    EXPECT_EQ(width, 486 * factor);
    if (factor == 1) {
      EXPECT_EQ(std::make_pair(x, y), std::make_pair(250, 112));
    }
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + width, 1280);
    EXPECT_LE(y + height, 1024);
    program->Kill(SIGTERM);
    EXPECT_TRUE(program->Wait(30));
  }
}

// Under a German locale Qt's own dialogs speak German, as the system's
// dialogs did; the program's own texts stay as they are.
TEST_F(ProgramTest, TheStandardDialogsSpeakTheSystemsLanguage) {
  auto program = Start({}, (Copy.Root / "flash.bin").string(),
                       {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", ""}});
  const std::string window = WindowOf(*program);
  ASSERT_FALSE(window.empty());
  // The open-file button.
  const auto [x, y] = X->Position(window);
  X->Click(x + 31 + 364 / 2, y + 156 + 26 / 2);
  // The dialog's German title is "Öffnen"; how a tool prints its first
  // letter depends on the tool's locale.
  std::vector<std::string> dialog;
  ASSERT_TRUE(WaitFor([&] { return !(dialog = X->Windows(program->Pid, "[^ ]*ffnen")).empty(); }))
      << "no open dialog with a German title";
  EXPECT_NE(X->Tool("LC_ALL=C.UTF-8 xprop -id " + dialog.front() + " _NET_WM_NAME")
                .find("\"\xC3\x96"
                      "ffnen\""),
            std::string::npos);
  EXPECT_EQ(X->Title(window), Caption);
  // A key that comes before the dialog takes input is lost: again until it
  // has closed.
  EXPECT_TRUE(WaitFor([&] {
    if (X->Windows(program->Pid, "[^ ]*ffnen").empty()) return true;
    X->Key(dialog.front(), "Escape");
    return false;
  }));
  ClickExit(window);
  EXPECT_TRUE(program->Wait(30));
}

// A second copy started with a file hands it to the running copy, shows no
// window and ends only when the burn is over; whether the path came split
// at its blank or as one argument.
TEST_F(ProgramTest, ASecondCopyHandsItsFileToTheRunningOne) {
  const burntest::Bytes image = burntest::RandomImage(5, 0x6000);
  const std::string file = PutImage("My Files/a.hex", image);
  const std::string flash = (Copy.Root / "first.bin").string();
  const std::string unused = (Copy.Root / "second.bin").string();
  auto first = Start({}, flash);
  const std::string window = WindowOf(*first);
  ASSERT_FALSE(window.empty());
  const std::string head = file.substr(0, file.find(' '));
  const std::string tail = file.substr(file.find(' ') + 1);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{head, tail}, std::vector<std::string>{file}}) {
    SCOPED_TRACE(arguments.size());
    std::ofstream(flash, std::ios::binary | std::ios::trunc)
        << std::string(0x10000, '\xFF');  // an erased chip again
    auto second = Start(arguments, unused);
    bool waitedDuringTheBurn = false;
    bool showedAWindow = false;
    ASSERT_TRUE(WaitFor(
        [&] {
          const bool running = second->Running();
          if (running) {
            showedAWindow = showedAWindow || !X->Windows(second->Pid).empty();
            if (!FlashErased(flash) && !FlashHolds(flash, image)) waitedDuringTheBurn = true;
          }
          return !running;
        },
        60));
    EXPECT_EQ(second->ExitCode(), 0);
    EXPECT_FALSE(showedAWindow);
    EXPECT_TRUE(waitedDuringTheBurn) << "the second copy ended before the burn";
    EXPECT_TRUE(FlashHolds(flash, image)) << "it ended only once the burn was over";
    EXPECT_FALSE(std::filesystem::exists(unused)) << "the second copy built no world of its own";
  }
  ClickExit(window);
  ASSERT_TRUE(first->Wait(30));
  EXPECT_NE(Copy.Settings().find("LAST_FILE=" + file + "\n"), std::string::npos);
}

// A copy without a file runs beside the first; a third copy's file goes to
// the window that was opened first.
TEST_F(ProgramTest, WithTwoWindowsTheFirstOpenedGetsTheFile) {
  const burntest::Bytes image = burntest::RandomImage(6, 0x400);
  const std::string file = PutImage("third.hex", image);
  const std::string flashA = (Copy.Root / "a.bin").string();
  const std::string flashB = (Copy.Root / "b.bin").string();
  auto a = Start({}, flashA);
  ASSERT_FALSE(WindowOf(*a).empty());
  auto b = Start({}, flashB);
  ASSERT_FALSE(WindowOf(*b).empty()) << "a copy without a file is a further window";
  auto third = Start({file}, (Copy.Root / "c.bin").string());
  ASSERT_TRUE(third->Wait(60));
  EXPECT_EQ(third->ExitCode(), 0);
  EXPECT_TRUE(FlashHolds(flashA, image));
  EXPECT_TRUE(FlashErased(flashB));
}

// A copy that was killed leaves its endpoint behind; the next copy with a
// file does not wait on it but starts and burns the file itself.
TEST_F(ProgramTest, AKilledCopysEndpointIsSkipped) {
  auto killed = Start({}, (Copy.Root / "dead.bin").string());
  ASSERT_FALSE(WindowOf(*killed).empty());
  killed->Kill(SIGKILL);
  ASSERT_TRUE(killed->Wait(10));
  const burntest::Bytes image = burntest::RandomImage(7, 0x400);
  const std::string flash = (Copy.Root / "live.bin").string();
  auto next = Start({PutImage("next.hex", image)}, flash);
  EXPECT_FALSE(WindowOf(*next, 20).empty());
  EXPECT_TRUE(WaitFor([&] { return FlashHolds(flash, image); }));
}

// The simulated MTV512 seen from outside while copies come and go. A burn
// erases the chip and writes its first page some 200 ms later, so every burn
// shows as the erased chip turning into the start of one image; the events
// are those burns and the ends of the copies watched, in the order seen.
class TBurnWatch {
 public:
  TBurnWatch(std::string flash, std::map<std::string, burntest::Bytes> images)
      : Flash(std::move(flash)), Images(std::move(images)) {}

  // Watches until `done` holds; false when the time ran out first. The chip
  // is looked at before the copies, so a copy that ended after its burn is
  // never seen ending first. A look can miss a short burn that the next one
  // overwrote on a busy machine; what was seen is in order all the same.
  bool Until(const std::map<std::string, std::unique_ptr<TProcess>>& copies,
             const std::function<bool()>& done, double seconds = 120) {
    return WaitFor(
        [&] {
          Look();
          for (const auto& [name, copy] : copies)
            if (At("end " + name) < 0 && !copy->Running()) Events.push_back("end " + name);
          return done();
        },
        seconds);
  }
  // Takes one look at the chip; call it often while something burns.
  void Look() {
    const std::string head = FileText(Flash).substr(0, 16);
    std::string state;
    if (std::all_of(head.begin(), head.end(), [](char b) { return b == '\xFF'; })) state = "erased";
    for (const auto& [name, image] : Images)
      if (head.size() == 16 && std::equal(head.begin(), head.end(), image.begin(),
                                          [](char a, std::uint8_t b) { return a == char(b); }))
        state = name;
    if (state.empty() || state == Last) return;  // a page half written, or nothing new
    if (state != "erased") Events.push_back("burn " + state);
    Last = state;
  }
  std::vector<std::string> Burns() const {
    std::vector<std::string> burns;
    for (const std::string& e : Events)
      if (e.rfind("burn ", 0) == 0) burns.push_back(e.substr(5));
    return burns;
  }
  // Where an event was seen; -1 for never.
  long At(const std::string& event) const {
    const auto it = std::find(Events.begin(), Events.end(), event);
    return it == Events.end() ? -1 : it - Events.begin();
  }

  std::vector<std::string> Events;

 private:
  std::string Flash;
  std::map<std::string, burntest::Bytes> Images;
  std::string Last = "erased";
};

// A name given relative to the folder a copy was started in is that
// folder's file, for the first copy and for a copy handing it over from
// another folder; both are kept absolute.
TEST_F(ProgramTest, ARelativeNameIsTheFileOfTheFolderTheCopyStartedIn) {
  const burntest::Bytes mine = burntest::RandomImage(11, 0x400);
  const burntest::Bytes theirs = burntest::RandomImage(12, 0x400);
  const std::string a = PutImage("A/demo.hex", mine);
  const std::string b = PutImage("B/demo.hex", theirs);
  const std::string flash = (Copy.Root / "flash.bin").string();
  auto first = Start({"demo.hex"}, flash, {}, (Copy.Root / "A").string());
  const std::string window = WindowOf(*first);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(WaitFor([&] { return FlashHolds(flash, mine); }));
  auto second =
      Start({"demo.hex"}, (Copy.Root / "unused.bin").string(), {}, (Copy.Root / "B").string());
  ASSERT_TRUE(second->Wait(60));
  EXPECT_EQ(second->ExitCode(), 0);
  EXPECT_TRUE(FlashHolds(flash, theirs)) << "the sender's file, not the window's namesake";
  ClickExit(window);
  ASSERT_TRUE(first->Wait(30));
  const std::string settings = Copy.Settings();
  EXPECT_NE(settings.find("LAST_FILE=" + b + "\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("FIRE_COUNT=2\nFILE1=" + a + "\nFILE2=" + b + "\n"), std::string::npos)
      << settings;
}

// A sender that was seen ending before its own file was seen on the chip
// ended too early; a burn the watch missed proves nothing either way.
void ExpectEachSenderEndedAfterItsBurn(const TBurnWatch& watch,
                                       const std::vector<std::string>& senders) {
  for (const std::string& name : senders) {
    if (watch.At("burn " + name) >= 0) {
      EXPECT_GT(watch.At("end " + name), watch.At("burn " + name)) << name;
    }
  }
}

// The recent files as the window saved them at its close, in order.
std::vector<std::string> RecentFiles(const std::string& settings) {
  std::vector<std::string> files;
  std::istringstream lines(settings.substr(settings.find("[FIRE_FILES]")));
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("FILE", 0) == 0 && line.find('=') != std::string::npos)
      files.push_back(line.substr(line.find('=') + 1));
  return files;
}

// A file manager opening five files starts five copies at once: they end in
// one window, which burns every file once, the window's own first; each
// other copy ends by itself once its own file's burn is over.
TEST_F(ProgramTest, FiveCopiesStartedTogetherEndInOneWindowThatBurnsEveryFile) {
  if (!HaveTool("xclip")) GTEST_SKIP() << "xclip is not installed";
  std::map<std::string, burntest::Bytes> images;
  std::map<std::string, std::string> files;
  for (int k = 1; k <= 5; ++k) {
    const std::string name = "fw" + std::to_string(k);
    images[name] = burntest::RandomImage(20 + k, 0x800);
    files[name] = PutImage("images/" + name + ".hex", images[name]);
  }
  const std::string flash = (Copy.Root / "flash.bin").string();
  std::map<std::string, std::unique_ptr<TProcess>> copies;
  for (const auto& [name, file] : files) copies[name] = Start({file}, flash);
  TBurnWatch watch(flash, images);
  const auto ended = [&] {
    return std::count_if(watch.Events.begin(), watch.Events.end(),
                         [](const std::string& e) { return e.rfind("end ", 0) == 0; });
  };
  // Every copy but the one that opened the window ends by itself.
  ASSERT_TRUE(watch.Until(copies, [&] { return ended() == 4; }))
      << ::testing::PrintToString(watch.Events) << "\n"
      << FileText((Copy.Root / "program.log").string());
  SCOPED_TRACE(::testing::PrintToString(watch.Events));
  std::string opener;
  std::vector<std::string> senders;
  for (const auto& [name, copy] : copies) {
    if (watch.At("end " + name) < 0) {
      opener = name;
    } else {
      senders.push_back(name);
      EXPECT_EQ(copy->ExitCode(), 0) << name;
    }
  }
  ExpectEachSenderEndedAfterItsBurn(watch, senders);
  const std::vector<std::string> windows = X->Windows(copies[opener]->Pid);
  ASSERT_EQ(windows.size(), 1u);
  const std::string log = SettledLog(windows.front());
  EXPECT_EQ(Burns(log), 5) << log;
  EXPECT_EQ(Count(log, "Success"), 5) << log;
  ClickExit(windows.front());
  ASSERT_TRUE(copies[opener]->Wait(30));
  EXPECT_EQ(copies[opener]->ExitCode(), 0);
  // Each file was made current for its burn, so the recent files tell the
  // order: the window's own first, then the four others, each once.
  const std::vector<std::string> recent = RecentFiles(Copy.Settings());
  ASSERT_EQ(recent.size(), 5u) << Copy.Settings();
  EXPECT_EQ(recent.front(), files[opener]);
  EXPECT_EQ(std::set<std::string>(recent.begin(), recent.end()).size(), 5u);
  std::string last;
  for (const auto& [name, file] : files)
    if (file == recent.back()) last = name;
  EXPECT_TRUE(FlashHolds(flash, images[last])) << "the last file burned is on the chip";
}

// Two files handed over while a long burn runs are burned after it, first
// the one that came first; each sender ends once its own burn is over.
TEST_F(ProgramTest, HandOffsDuringABurnAreBurnedAfterItInTheirOrder) {
  if (!HaveTool("xclip")) GTEST_SKIP() << "xclip is not installed";
  std::map<std::string, burntest::Bytes> images = {{"A", burntest::RandomImage(31, 0xF000)},
                                                   {"B", burntest::RandomImage(32, 0x800)},
                                                   {"C", burntest::RandomImage(33, 0x800)}};
  std::map<std::string, std::string> files;
  for (const auto& [name, image] : images) files[name] = PutImage(name + ".hex", image);
  const std::string flash = (Copy.Root / "flash.bin").string();
  const std::string unused = (Copy.Root / "unused.bin").string();
  const std::string slot = (Copy.Root / "runtime" / "zorfel" / "clipboard").string();
  std::map<std::string, std::unique_ptr<TProcess>> copies;
  copies["A"] = Start({files["A"]}, flash);
  TBurnWatch watch(flash, images);
  ASSERT_TRUE(watch.Until(copies, [&] { return watch.At("burn A") >= 0; }));
  copies["B"] = Start({files["B"]}, unused);
  // B has the clipboard: C, started now, waits until the window has taken it.
  ASSERT_TRUE(watch.Until(copies, [&] { return FileText(slot).find(files["B"]) == 0; }));
  const bool duringTheBurn = !FlashHolds(flash, images["A"]);
  copies["C"] = Start({files["C"]}, unused);
  ASSERT_TRUE(watch.Until(copies, [&] { return watch.At("end B") >= 0 && watch.At("end C") >= 0; }))
      << ::testing::PrintToString(watch.Events);
  SCOPED_TRACE(::testing::PrintToString(watch.Events));
  EXPECT_TRUE(duringTheBurn) << "B came only after A's burn";
  EXPECT_EQ(copies["B"]->ExitCode(), 0);
  EXPECT_EQ(copies["C"]->ExitCode(), 0);
  ExpectEachSenderEndedAfterItsBurn(watch, {"B", "C"});
  EXPECT_TRUE(FlashHolds(flash, images["C"]));
  ASSERT_TRUE(copies["A"]->Running());
  const std::vector<std::string> windows = X->Windows(copies["A"]->Pid);
  ASSERT_EQ(windows.size(), 1u);
  const std::string log = SettledLog(windows.front());
  EXPECT_EQ(Burns(log), 3) << log;
  EXPECT_EQ(Count(log, "Success"), 3) << log;
  ClickExit(windows.front());
  ASSERT_TRUE(copies["A"]->Wait(30));
  EXPECT_EQ(RecentFiles(Copy.Settings()),
            (std::vector<std::string>{files["A"], files["B"], files["C"]}));
}

// Whether another copy could take the start-up lock now: none is between
// looking for the window and the window's taking its file.
bool StartupLockFree(const fs::path& runtime) {
  const int fd = ::open((runtime / "zorfel" / "startup.lock").c_str(), O_RDWR | O_CLOEXEC);
  const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

// A window closed with Alt+F4 during a burn burns nothing after it: a file
// handed over during that burn is never burned, and its copy says so on
// standard error, naming the file, then ends with 0 as every copy does.
TEST_F(ProgramTest, AFileHandedOverDuringABurnClosedWithAltF4IsNamedAsNotBurned) {
  if (!HaveTool("openbox")) GTEST_SKIP() << "openbox is not installed";
  TWindowManager manager(*X, (Copy.Root / "wm").string());
  ASSERT_TRUE(manager.Ready);
  std::map<std::string, burntest::Bytes> images = {{"A", burntest::RandomImage(41, 0xF000)},
                                                   {"B", burntest::RandomImage(42, 0x800)}};
  std::map<std::string, std::string> files;
  for (const auto& [name, image] : images) files[name] = PutImage(name + ".hex", image);
  const std::string flash = (Copy.Root / "flash.bin").string();
  const std::string slot = (Copy.Root / "runtime" / "zorfel" / "clipboard").string();
  const std::string said = (Copy.Root / "sender.log").string();
  // A slower bus than the default gives B a long burn to come during.
  Copy.WriteSettings("[APP]\nPARALLEL_IIC_DELAY=20\nLAST_FILE=" + files["A"] + "\n");
  std::map<std::string, std::unique_ptr<TProcess>> copies;
  copies["A"] = Start({}, flash);
  const std::string window = WindowOf(*copies["A"]);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(WaitFor([&] { return X->Title(window) == Caption; }));
  TBurnWatch watch(flash, images);
  manager.Focus(window);
  // F9 and then Alt+F4 reach the window while it is held still, in that
  // order: when it goes on, the burn starts and finds the close the key
  // made among its events, however long the window manager took on a busy
  // machine.
  copies["A"]->Kill(SIGSTOP);
  manager.Key("F9");
  manager.Key("alt+F4");
  copies["A"]->Kill(SIGCONT);
  ASSERT_TRUE(manager.Settled);
  copies["B"] = Start({files["B"]}, (Copy.Root / "unused.bin").string(), {}, "", said);
  // B lets the start-up lock go once the window has taken its file.
  ASSERT_TRUE(watch.Until(copies, [&] {
    return FileText(slot).find(files["B"]) == 0 && StartupLockFree(Copy.Root / "runtime");
  }));
  ASSERT_TRUE(!FlashHolds(flash, images["A"])) << "B came only after the burn";
  ASSERT_TRUE(
      watch.Until(copies, [&] { return watch.At("end A") >= 0 && watch.At("end B") >= 0; }));
  SCOPED_TRACE(::testing::PrintToString(watch.Events));
  EXPECT_EQ(copies["B"]->ExitCode(), 0);
  EXPECT_EQ(copies["A"]->ExitCode(), 0) << FileText((Copy.Root / "program.log").string());
  EXPECT_TRUE(FlashHolds(flash, images["A"])) << "the burn under way ended first";
  const std::string lines = FileText(said);
  EXPECT_EQ(Count(lines, "zorfel.handoff: "), 1) << lines;
  EXPECT_NE(lines.find("zorfel.handoff: " + files["B"] +
                       " not burned: the window was closed before its turn\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(Copy.Settings().find("LAST_FILE=" + files["A"] + "\n"), std::string::npos)
      << Copy.Settings();
}

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().filename().string().find("zorfel") != std::string::npos)
      names.push_back(fs::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether the process is stopped (by SIGSTOP), as /proc tells.
bool Stopped(pid_t pid) {
  const std::string stat = FileText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T';
}

// A window that stops just after it has answered a copy's search, before it
// reads that copy's request, while the copy waits holding both locks. Two
// more copies start, and the waiting copy is killed (a user who thinks it
// stuck presses Ctrl+C). The others find the stopped window silent, one
// opens a window of its own and both files are burned there, once each.
// Continued, the first window drops the dead copy's request, which would
// have had it burn the name the clipboard holds by then a second time, and
// burns nothing.
TEST_F(ProgramTest, ARequestWhoseCopyWasKilledWhileItsWindowWasStoppedBurnsNothing) {
  std::map<std::string, burntest::Bytes> images = {{"a", burntest::RandomImage(51, 0x400)},
                                                   {"b", burntest::RandomImage(52, 0x400)},
                                                   {"c", burntest::RandomImage(53, 0x400)}};
  std::map<std::string, std::string> files;
  for (const auto& [name, image] : images) files[name] = PutImage(name + ".hex", image);
  const std::string windowLog = (Copy.Root / "window.log").string();
  const std::string windowFlash = (Copy.Root / "w.bin").string();
  auto window = Start({}, windowFlash, {}, "", windowLog);
  const std::string shown = WindowOf(*window);
  ASSERT_FALSE(shown.empty());
  ASSERT_TRUE(WaitFor([&] { return X->Title(shown) == Caption; }));

  const std::string sent = (Copy.Root / "a.sent").string();
  auto a = Start({files["a"]}, (Copy.Root / "a.bin").string(),
                 {{"LD_PRELOAD", ZORFEL_STOP_BEFORE_SEND},
                  {"ZORFEL_TEST_STOP_PID", std::to_string(window->Pid)},
                  {"ZORFEL_TEST_SENT_MARK", sent},
                  {"ASAN_OPTIONS", AsanOptionsWithPreload()}});
  ASSERT_TRUE(WaitFor([&] { return fs::exists(sent); })) << "the copy's request was never sent";
  // Stopped before the request was written; a loaded machine may take a
  // moment to show it.
  ASSERT_TRUE(WaitFor([&] { return Stopped(window->Pid); }));
  std::map<std::string, std::unique_ptr<TProcess>> copies;
  copies["b"] = Start({files["b"]}, (Copy.Root / "b.bin").string());
  copies["c"] = Start({files["c"]}, (Copy.Root / "c.bin").string());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  a->Kill(SIGKILL);
  ASSERT_TRUE(a->Wait(10));

  // One of them opens the second window; the other hands its file to it.
  std::string opener;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& [name, copy] : copies)
          if (!copy->Running()) opener = name == "b" ? "c" : "b";
        return !opener.empty();
      },
      90))
      << FileText((Copy.Root / "program.log").string());
  const std::string sender = opener == "b" ? "c" : "b";
  EXPECT_EQ(copies[sender]->ExitCode(), 0);
  const std::vector<std::string> second = X->Windows(copies[opener]->Pid);
  ASSERT_EQ(second.size(), 1u);
  const std::string openerFlash = (Copy.Root / (opener + ".bin")).string();
  EXPECT_TRUE(WaitFor([&] { return FlashHolds(openerFlash, images[sender]); }));

  window->Kill(SIGCONT);
  // It comes to the dead copy's request at once: it drops it, or burns.
  WaitFor([&] {
    return FileText(windowLog).find("dropped a hand-off") != std::string::npos ||
           !FlashErased(windowFlash);
  });
  // Given time to burn what it should not, the window has burned nothing.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(FlashErased(windowFlash)) << "the window burned a file after it was continued";
  EXPECT_NE(FileText(windowLog).find("dropped a hand-off from process " + std::to_string(a->Pid)),
            std::string::npos)
      << FileText(windowLog);
  EXPECT_EQ(X->Title(shown), Caption);
  if (HaveTool("xclip")) {
    EXPECT_EQ(Burns(LogText(shown)), 0);
    X->Tool("xdotool windowraise " + second.front());
    const std::string log = SettledLog(second.front());
    EXPECT_EQ(Burns(log), 2) << log;
    EXPECT_EQ(Count(log, "Success"), 2) << log;
  }
  ClickExit(second.front());
  ASSERT_TRUE(copies[opener]->Wait(30));
  ClickExit(shown);
  ASSERT_TRUE(window->Wait(30));
  EXPECT_EQ(window->ExitCode(), 0);
  EXPECT_EQ(RecentFiles(Copy.Settings()).size(), 2u) << "the second window's two files, each once";
}

// Twenty copies started together while the first window hangs past the
// start-up lock's bound (a loaded machine; here the window is stopped and
// the lock held for it) all search at once and fill the window's backlog.
// Those that find it full wait for it as for a slow window: once it runs
// again, every copy hands its file to it, and it burns each file once.
TEST_F(ProgramTest, TwentyCopiesWaitingOnAHungWindowEndInIt) {
  if (!HaveTool("xclip")) GTEST_SKIP() << "xclip is not installed";
  const std::string flash = (Copy.Root / "flash.bin").string();
  auto window = Start({}, flash);
  const std::string shown = WindowOf(*window);
  ASSERT_FALSE(shown.empty());
  ASSERT_TRUE(WaitFor([&] { return X->Title(shown) == Caption; }));
  window->Kill(SIGSTOP);
  const int lock =
      ::open((Copy.Root / "runtime" / "zorfel" / "startup.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  std::map<std::string, std::string> files;
  std::map<std::string, std::unique_ptr<TProcess>> copies;
  for (int k = 1; k <= 20; ++k) {
    const std::string name = "f" + std::to_string(k);
    files[name] = PutImage("images/" + name + ".hex", burntest::RandomImage(60 + k, 0x100));
    copies[name] = Start({files[name]}, (Copy.Root / (name + ".bin")).string());
  }
  // The copies give up on the start-up lock after 20 s and search together;
  // the window comes back 5 s later, inside the search's bound of 10 s.
  std::this_thread::sleep_for(std::chrono::seconds(25));
  ::close(lock);
  window->Kill(SIGCONT);

  for (auto& [name, copy] : copies) {
    ASSERT_TRUE(copy->Wait(120)) << name << " still runs: it opened a window of its own";
    EXPECT_EQ(copy->ExitCode(), 0) << name;
  }
  const std::string log = SettledLog(shown);
  EXPECT_EQ(Burns(log), 20) << log;
  EXPECT_EQ(Count(log, "Success"), 20) << log;
  ClickExit(shown);
  ASSERT_TRUE(window->Wait(30));
  // Every copy was told that its own file was burned.
  const std::string said = FileText((Copy.Root / "program.log").string());
  for (const char* line : {"not burned", "may not have been burned", "not handed"})
    EXPECT_EQ(said.find(line), std::string::npos) << said;
  // The recent files keep the first and the last eighteen, each once.
  const std::vector<std::string> recent = RecentFiles(Copy.Settings());
  std::set<std::string> ours;
  for (const auto& [name, file] : files) ours.insert(file);
  EXPECT_EQ(recent.size(), 19u) << Copy.Settings();
  EXPECT_EQ(std::set<std::string>(recent.begin(), recent.end()).size(), recent.size());
  for (const std::string& file : recent) EXPECT_EQ(ours.count(file), 1u) << file;
}

// The file types the settings ask for are registered at every start.
TEST_F(ProgramTest, FileTypesAreRegisteredAsTheSettingsSay) {
  const fs::path data = Copy.Root / "data";
  {
    auto program = Start({}, (Copy.Root / "f.bin").string());
    const std::string window = WindowOf(*program);
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(Entries(data).empty()) << "nothing without an option";
    ClickExit(window);
    ASSERT_TRUE(program->Wait(30));
  }
  {
    Copy.WriteSettings("[OPTION]\nASSH00=1\n");
    auto program = Start({}, (Copy.Root / "f.bin").string());
    const std::string window = WindowOf(*program);
    ASSERT_FALSE(window.empty());
    const std::vector<std::string> written = Entries(data / "mime" / "packages");
    EXPECT_EQ(written, (std::vector<std::string>{"zorfel-h00.xml", "zorfel-h01.xml"}));
    ClickExit(window);
    ASSERT_TRUE(program->Wait(30));
  }
  if (!HaveTool("xdg-mime")) return;
  Copy.WriteSettings("[OPTION]\nASSHEX=1\n");
  auto program = Start({}, (Copy.Root / "f.bin").string());
  const std::string window = WindowOf(*program);
  ASSERT_FALSE(window.empty());
  const std::string hex = Copy.Put("FIRMWARE.hex", ":00000001FF\n");
  const std::string env = "XDG_DATA_HOME=" + data.string() +
                          " XDG_CONFIG_HOME=" + (Copy.Root / "config").string() +
                          " XDG_CURRENT_DESKTOP=GNOME ";
  EXPECT_EQ(X->Tool(env + "xdg-mime query filetype " + hex), "application/x-zorfel\n");
  EXPECT_EQ(X->Tool(env + "xdg-mime query default application/x-zorfel"), "zorfel.desktop\n");
  if (HaveTool("desktop-file-validate")) {
    EXPECT_EQ(
        std::system(("desktop-file-validate " + (data / "applications" / "zorfel.desktop").string())
                        .c_str()),
        0);
  }
  ClickExit(window);
  ASSERT_TRUE(program->Wait(30));
}

// Ctrl+C, a kill and the end of the session close the window as Exit does:
// the settings are written and the program ends with 0. A burn under way
// ends first; an open dialog ends as if cancelled; a settings file that
// refuses the write does not keep the program open, and says so.
TEST_F(ProgramTest, TerminationSignalsCloseTheWindowAsExitDoes) {
  const struct {
    const char* name;
    int signal;
    bool burning;
    bool readOnlySettings;
    bool openDialog;
  } cases[] = {
      {"SIGTERM while idle", SIGTERM, false, false, false},
      {"SIGINT while idle", SIGINT, false, false, false},
      {"SIGHUP while idle", SIGHUP, false, false, false},
      {"SIGTERM during a burn", SIGTERM, true, false, false},
      {"SIGTERM with read-only settings", SIGTERM, false, true, false},
      {"SIGTERM with the open dialog up", SIGTERM, false, false, true},
  };
  const burntest::Bytes image = burntest::RandomImage(5, 0x8000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string flash = (Copy.Root / (std::string(c.name) + ".bin")).string();
    std::unique_ptr<TProcess> program;
    const std::string window = StartIdle(image, flash, program);
    ASSERT_FALSE(window.empty());
    const fs::path settings = Copy.Root / "bin" / "Zorfel.ini";
    if (c.readOnlySettings) fs::permissions(settings, fs::perms::owner_read);
    if (c.burning) {
      X->Key(window, "F9");
      ASSERT_TRUE(WaitFor([&] { return X->Title(window) != Caption; }));
    }
    if (c.openDialog) {
      X->Key(window, "F3");
      ASSERT_TRUE(WaitFor([&] { return X->Windows(program->Pid, "Open").size() == 1; }));
    }
    program->Kill(c.signal);
    ASSERT_TRUE(program->Wait(120));
    EXPECT_FALSE(program->Killed());
    EXPECT_EQ(program->ExitCode(), 0);
    if (c.burning) {
      EXPECT_TRUE(FlashHolds(flash, image));
    }
    const std::string saved = Copy.Settings();
    const std::string log = FileText((Copy.Root / "program.log").string());
    if (c.readOnlySettings) {
      fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(saved.find("LAST_ISP"), std::string::npos) << saved;
      EXPECT_NE(log.find("Unable to write to " + settings.string()), std::string::npos) << log;
    } else {
      // The keys only the close writes.
      EXPECT_NE(saved.find("\nLAST_ISP=0\nISPBOARD=0\nLock=0\n"), std::string::npos) << saved;
      EXPECT_NE(saved.find("[FIRE_FILES]\nFIRE_COUNT=0\n"), std::string::npos) << saved;
    }
  }
}

// Two copies on one parallel port, served as the kernel serves ppdev: one
// lock over every call of every program, a claim asleep inside it while the
// port is held. The second copy, started while the first burns, finds the
// port held and says so at once; the first burns on to the end and closes
// on SIGTERM while the second still runs, which then closes too.
TEST_F(ProgramTest, TwoCopiesOnOneParallelPortNeverWaitForEachOther) {
  TFakePortRoot root;
  root.AddPort(0, 0x378);
  auto onThePort = [&](const std::string& flash) { return OnThePort(root, flash); };
  const burntest::Bytes image = burntest::RandomImage(25, 0x8000);
  Copy.WriteSettings("[APP]\nLAST_FILE=" + PutImage("images/current.hex", image) + "\n");
  const std::string flash = (Copy.Root / "first.bin").string();
  auto first = Start({}, flash, onThePort(flash));
  const std::string window = WindowOf(*first);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(WaitFor([&] { return X->Title(window) == Caption; }));
  X->Key(window, "F9");
  WaitFor([&] { return X->Title(window) != Caption || FlashHolds(flash, image); });

  const std::string unused = (Copy.Root / "second.bin").string();
  auto second = Start({}, unused, onThePort(unused));
  ASSERT_FALSE(WindowOf(*second).empty());
  EXPECT_TRUE(WaitFor([&] { return FlashHolds(flash, image) && X->Title(window) == Caption; }));
  // The second window opened over the first; the log is read where it shows.
  X->Tool("xdotool windowraise " + window);
  EXPECT_EQ(SettledBurns(window), 1);

  first->Kill(SIGTERM);
  ASSERT_TRUE(first->Wait(60));
  EXPECT_FALSE(first->Killed());
  EXPECT_EQ(first->ExitCode(), 0);
  EXPECT_TRUE(second->Running());
  second->Kill(SIGTERM);
  ASSERT_TRUE(second->Wait(60));
  EXPECT_EQ(second->ExitCode(), 0);
  const std::string log = FileText((Copy.Root / "program.log").string());
  EXPECT_EQ(Count(log, "is busy: another program holds the port (ppdev0)"), 1) << log;
}

// Another program asleep in a claim of parport1 keeps ppdev's one lock for
// as long as that port is held. The program's claim of the free parport0 at
// start-up waits for that lock: it is given up on, the window shows, the
// port is said to be busy, and SIGTERM ends the program while the other
// program still sleeps.
TEST_F(ProgramTest, ASleeperOnAnotherParallelPortHoldsUpNeitherStartNorEnd) {
  TFakePortRoot root;
  root.AddPort(0, 0x378);
  root.AddPort(1, 0x278);
  // A program that waited for the sleeper would start after a minute.
  TSleeperOnAPort other(root.Path, 1, std::chrono::seconds(60));
  ASSERT_TRUE(other.Held);
  ASSERT_TRUE(WaitFor([&] { return other.Sleeping() == 1; }));
  const std::string flash = (Copy.Root / "flash.bin").string();
  auto program = Start({}, flash, OnThePort(root, flash));
  ASSERT_FALSE(WindowOf(*program).empty());
  program->Kill(SIGTERM);
  ASSERT_TRUE(program->Wait(30));
  EXPECT_FALSE(program->Killed());
  EXPECT_EQ(program->ExitCode(), 0);
  EXPECT_EQ(other.Sleeping(), 1) << "the program came this far only once the sleeper woke";
  const std::string log = FileText((Copy.Root / "program.log").string());
  // Board detection gave up; the selection after it found that claim still out.
  EXPECT_EQ(Count(log, "is busy: another program's claim"), 1) << log;
  EXPECT_EQ(Count(log, "is busy: an earlier claim of this program"), 1) << log;
}

// A signal while the box of a refused save is up (Exit or Alt+F4 could not
// write the settings) closes as a signal does from anywhere else: the box
// goes, the reason is on standard error, and the program ends with 0.
TEST_F(ProgramTest, ASignalWhileTheRefusedSaveBoxIsUpEndsTheProgram) {
  const struct {
    const char* name;
    bool altF4;
    bool folder;
  } cases[] = {
      {"Exit, the settings file read-only", false, false},
      {"Alt+F4, the program's folder read-only", true, true},
  };
  const fs::path bin = Copy.Root / "bin";
  const fs::path log = Copy.Root / "program.log";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only a window manager makes Alt+F4 a close.
    std::unique_ptr<TWindowManager> manager;
    if (c.altF4) {
      if (!HaveTool("openbox")) continue;
      manager = std::make_unique<TWindowManager>(*X, (Copy.Root / "wm").string());
      ASSERT_TRUE(manager->Ready);
    }
    fs::remove(log);
    Copy.WriteSettings("[APP]\n");
    auto program = Start({}, (Copy.Root / "flash.bin").string());
    const std::string window = WindowOf(*program);
    ASSERT_FALSE(window.empty());
    const fs::path refused = c.folder ? bin : bin / "Zorfel.ini";
    const fs::perms before = fs::status(refused).permissions();
    fs::permissions(
        refused, c.folder ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_read);
    if (c.altF4) {
      manager->Focus(window);
      manager->Key("alt+F4");
    } else {
      ClickExit(window);
    }
    const bool boxUp = !BoxOf(*program).empty();
    if (boxUp) program->Kill(SIGTERM);
    const bool ended = boxUp && program->Wait(20);
    fs::permissions(refused, before);
    ASSERT_TRUE(boxUp);
    ASSERT_TRUE(ended) << "the box kept the program";
    EXPECT_FALSE(program->Killed());
    EXPECT_EQ(program->ExitCode(), 0);
    const std::string said = FileText(log.string());
    EXPECT_NE(said.find("zorfel.settings: while closing: Unable to write to " +
                        (bin / "Zorfel.ini").string() + "\n"),
              std::string::npos)
        << said;
  }
}

// A named pipe that nobody writes into, where the settings file should be,
// holds up neither the start, which takes the defaults, nor the close: the
// save is refused in the box, a signal then ends the program, and the pipe
// stays a pipe.
TEST_F(ProgramTest, ANamedPipeForTheSettingsFileHoldsUpNeitherStartNorClose) {
  const fs::path settings = Copy.Root / "bin" / "Zorfel.ini";
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  const fs::path log = Copy.Root / "program.log";
  auto program = Start({}, (Copy.Root / "flash.bin").string());
  const std::string window = WindowOf(*program);
  ASSERT_FALSE(window.empty()) << "the start waited for the pipe";
  ASSERT_TRUE(WaitFor([&] { return X->Title(window) == Caption; }));
  ClickExit(window);
  ASSERT_FALSE(BoxOf(*program).empty()) << "no box told of the refused save";
  program->Kill(SIGTERM);
  ASSERT_TRUE(program->Wait(20));
  EXPECT_EQ(program->ExitCode(), 0);
  EXPECT_NE(FileText(log.string())
                .find("zorfel.settings: while closing: Unable to write to " + settings.string()),
            std::string::npos)
      << FileText(log.string());
  EXPECT_EQ(fs::symlink_status(settings).type(), fs::file_type::fifo);
}

// A registration that cannot be written ends the start in the error box;
// what was registered before stays.
TEST_F(ProgramTest, AnUnwritableRegistrationEndsInTheErrorBox) {
  const fs::path data = Copy.Root / "data";
  fs::create_directories(data / "mime" / "packages" / "zorfel-h00.xml");
  Copy.WriteSettings("[OPTION]\nASSHEX=1\nASSH00=1\n");
  auto program = Start({}, (Copy.Root / "f.bin").string());
  const std::string box = BoxOf(*program);
  ASSERT_FALSE(box.empty());
  EXPECT_TRUE(fs::exists(data / "mime" / "packages" / "zorfel-hex.xml"))
      << "the entry before stays";
  X->Key(box, "Return");
  ASSERT_TRUE(program->Wait(30));
  EXPECT_EQ(program->ExitCode(), 0);
  EXPECT_TRUE(X->Windows(program->Pid).empty());
}

}  // namespace

// The keyboard as a user at the bench meets it: each press of F9 burns
// once, whatever control was clicked before, though the key comes up while
// the burn runs; a burn started from the command line leaves the keys
// working; Tab leaves the log without writing into it. Burns are counted
// in the log, copied out of it as a user copies it.
class KeyboardTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (!HaveTool("xclip")) GTEST_SKIP() << "xclip is not installed";
  }
  // The program started with an image on its command line; its window once
  // that one burn is over ("" when it did not come to that).
  std::string StartBurning(const burntest::Bytes& image, const std::string& flash,
                           std::unique_ptr<TProcess>& program) {
    program = Start({PutImage("images/first.hex", image)}, flash);
    const std::string window = WindowOf(*program);
    if (window.empty() || !WaitFor([&] { return FlashHolds(flash, image); }) ||
        SettledBurns(window) != 1)
      return "";
    return window;
  }
  void ClickButton7(const std::string& window) {
    const auto [x, y] = X->Position(window);
    X->Click(x + 31 + 209 / 2, y + 238 + 26 / 2);
  }
};

TEST_F(KeyboardTest, OneF9AfterAClickBurnsOnce) {
  const burntest::Bytes image = burntest::RandomImage(11, 0x2000);
  const std::string flash = (Copy.Root / "flash.bin").string();
  std::unique_ptr<TProcess> program;
  const std::string window = StartIdle(image, flash, program);
  ASSERT_FALSE(window.empty());
  // A plain click on the extension button does nothing but take the focus.
  ClickButton7(window);
  X->Key(window, "F9");
  ASSERT_TRUE(WaitFor([&] { return FlashHolds(flash, image); }));
  EXPECT_EQ(SettledBurns(window), 1);
}

TEST_F(KeyboardTest, CtrlF9AfterACommandLineBurnBurnsOnce) {
  const burntest::Bytes image = burntest::RandomImage(12, 0x2000);
  const std::string flash = (Copy.Root / "flash.bin").string();
  std::unique_ptr<TProcess> program;
  const std::string window = StartBurning(image, flash, program);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(FlashHolds(flash, image));
  std::ofstream(flash, std::ios::binary | std::ios::trunc) << std::string(0x10000, '\xFF');
  X->Key(window, "ctrl+F9");
  ASSERT_TRUE(WaitFor([&] { return FlashHolds(flash, image); }));
  EXPECT_EQ(SettledBurns(window), 2);
}

TEST_F(KeyboardTest, TabLeavesTheLogAsItWas) {
  std::unique_ptr<TProcess> program;
  const std::string window =
      StartBurning(burntest::RandomImage(13, 0x400), (Copy.Root / "flash.bin").string(), program);
  ASSERT_FALSE(window.empty());
  const std::string before = LogText(window);
  // All of the log is selected now: a Tab taken as text would replace it.
  X->Key(window, "Tab");
  X->Key(window, "Tab");
  EXPECT_EQ(LogText(window), before);
}
