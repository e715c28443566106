/*
 * Checks that the clipboard text lives in a "clipboard" file in the session folder, ending in a
 * NUL, so every TClipboard object of the session sees the same text. Open takes a lock that other
 * objects and other processes must wait for. Opens are counted, and only the last Close lets the
 * lock go. An Open that cannot get the lock retries briefly and then raises "Cannot open
 * clipboard". A symlink in the file's place is neither read nor followed.
 */
#include "Clipbrd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Clock.h"
#include "PeerProcess.h"
#include "SessionDir.h"
#include "Sysutils.h"
#include "Texts.h"

namespace {

// The message of the exception that Open raises, "" when it opens.
std::string OpenFailure(TClipboard& clip) {
  // Close runs only after a successful Open, so the open count returns to zero and the lock does
  // not stay held for the checks after it.
  try {
    clip.Open();
  } catch (const Exception& e) {
    return e.Message();
  }
  clip.Close();
  return "";
}

}  // namespace

TEST(Clipboard, HoldsTextWithItsNulUntilEmptied) {
  TSessionDir session;
  TClipboard clip;
  EXPECT_FALSE(clip.HasFormat(CF_TEXT));
  EXPECT_EQ(clip.AsText(), "");

  clip.Open();
  clip.SetTextBuf("C:\\My Files\\a b.hex");
  EXPECT_TRUE(clip.HasFormat(CF_TEXT));
  EXPECT_FALSE(clip.HasFormat(CF_TEXT + 1));
  clip.Close();
  // The text with its NUL; what follows is for the copies of this program.
  EXPECT_EQ(FileText(session.Session() + "/clipboard").substr(0, 20),
            std::string("C:\\My Files\\a b.hex\0", 20));
  // Another clipboard object stands for another program of the session.
  TClipboard other;
  EXPECT_EQ(other.AsText(), "C:\\My Files\\a b.hex");
  other.SetAsText("second");
  EXPECT_EQ(clip.AsText(), "second");

  clip.Clear();
  EXPECT_FALSE(other.HasFormat(CF_TEXT));
  EXPECT_EQ(other.AsText(), "");
}

TEST(Clipboard, CannotBeOpenedWhileAnotherProcessHoldsIt) {
  TSessionDir session;
  ScopedFakeClock clock;
  TClipboard clip;
  {
    TPeerProcess holder({WINMSG_PEER, "hold-clipboard"});
    ASSERT_EQ(holder.ReadLine(), "ready");
    // The peer process holds the lock, so Open keeps failing until it gives up.
    EXPECT_EQ(OpenFailure(clip), "Cannot open clipboard");
    // Under the fake clock, the retries add up to exactly 180 ms of sleep before the exception.
    EXPECT_EQ(clock->SleptMs(), 180u) << "tried again briefly before giving up";
    EXPECT_THROW(clip.SetAsText("x"), Exception);
    holder.CloseInput();
    EXPECT_EQ(holder.Wait(), 0);
  }
  // The holder's input is closed and it has exited, so the lock is free again.
  EXPECT_EQ(OpenFailure(clip), "");
}

TEST(Clipboard, OpensAreCountedAndTheLockHeldUntilTheLastClose) {
  TSessionDir session;
  ScopedFakeClock clock;
  TClipboard clip, other;
  clip.Open();
  clip.Open();
  clip.Close();
  // Two opens and one close leave the count at one, so the lock is still held.
  EXPECT_EQ(OpenFailure(other), "Cannot open clipboard");
  clip.Close();
  EXPECT_EQ(OpenFailure(other), "");
  clip.Close();  // one too many does nothing
  EXPECT_EQ(OpenFailure(other), "");
}

TEST(Clipboard, NeverFollowsASymlinkInTheSlot) {
  TSessionDir session;
  TClipboard clip;
  clip.SetAsText("");  // makes the session folder
  const std::string outside = session.Path + "/outside";
  std::ofstream(outside) << "precious";
  std::filesystem::remove(session.Session() + "/clipboard");
  std::filesystem::create_symlink(outside, session.Session() + "/clipboard");
  // The link's target holds text, yet it is not read as clipboard text.
  EXPECT_FALSE(clip.HasFormat(CF_TEXT));
  clip.SetAsText("new");
  EXPECT_EQ(clip.AsText(), "new");
  EXPECT_EQ(FileText(outside), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(session.Session() + "/clipboard"));
}

TEST(Clipboard, NoUsableSessionFolderCannotBeOpened) {
  TSessionDir session;
  // With the folder's mode set to 0755, Open fails with the same message as a held lock.
  chmod(session.Path.c_str(), 0755);
  TClipboard clip;
  EXPECT_EQ(OpenFailure(clip), "Cannot open clipboard");
}
