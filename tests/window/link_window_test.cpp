// The window's side of Ableton Link: the menu item and its check mark, the
// stored choice, the peers in the status line and a tempo taken over from
// another peer. Link is real here, so these run only inside
// scripts/private-net.sh (see CMakeLists.txt).
#include <unistd.h>

#include <string>

#include "support/link_peer_process.h"
#include "support/running_window.h"
#include "support/udp_sockets.h"

namespace {

int UdpSockets() { return UdpSocketsOf(getpid()); }

UINT LinkItemState(WindowUnderTest& dlg) {
  CMenu* menu = dlg.GetSystemMenu(FALSE);
  for (int i = 0; i < menu->GetMenuItemCount(); ++i) {
    if (menu->GetMenuItemID(i) == IDM_LINK) return menu->GetMenuState(i) & MF_CHECKED;
  }
  ADD_FAILURE() << "no Link item";
  return 0;
}

// Link on or off as it should be everywhere at once: the session, the check
// mark and the network. Link opens its sockets on its own thread, so on is
// waited for; off is looked at as long.
void ExpectLinked(WindowUnderTest& dlg, bool on) {
  EXPECT_EQ(dlg.m_session.Linked(), on);
  EXPECT_EQ(LinkItemState(dlg), on ? MF_CHECKED : MF_UNCHECKED);
  WaitFor([&] { return on && UdpSockets() > 0; }, 1000);
  if (on) {
    EXPECT_GT(UdpSockets(), 0);
  } else {
    EXPECT_EQ(UdpSockets(), 0);
  }
}

struct StoredCase {
  const char* name;
  const char* stored;  // the entry's text; nullptr: no entry
  bool on;
  friend void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }
};

class StoredLinkTest : public RunningWindowTest, public testing::WithParamInterface<StoredCase> {};

// At start-up as stored, then the menu turns it the other way, stored as a
// plain 1 or 0; a second start reads that.
TEST_P(StoredLinkTest, StartsAsStoredAndTheMenuTurnsItTheOtherWay) {
  const StoredCase& c = GetParam();
  home.WriteStore(c.stored ? std::string("[Recorder]\nAbletonLink=") + c.stored + "\n" : "[Recorder]\n");
  {
    WindowUnderTest dlg;
    RunModal(dlg, [&](DialogWindow&) {
      ExpectLinked(dlg, c.on);
      dlg.SendMessage(WM_SYSCOMMAND, IDM_LINK, 0);
      ExpectLinked(dlg, !c.on);
    });
    // Link's threads close its sockets off the window's thread, at once.
    WaitFor([&] { return UdpSockets() == 0; }, 1000);
    EXPECT_EQ(UdpSockets(), 0) << "the closed window left Link on";
  }
  const std::string store = home.ReadStore();
  EXPECT_NE(store.find(c.on ? "AbletonLink=0\n" : "AbletonLink=1\n"), std::string::npos) << store;
  WindowUnderTest again;
  RunModal(again, [&](DialogWindow&) { ExpectLinked(again, !c.on); });
}

INSTANTIATE_TEST_SUITE_P(Entries, StoredLinkTest,
                         testing::Values(StoredCase{"On", "1", true}, StoredCase{"Off", "0", false},
                                         StoredCase{"Missing", nullptr, false},
                                         StoredCase{"Two", "2", false},
                                         StoredCase{"AllOnes", "4294967295", false},
                                         StoredCase{"Word", "on", false},
                                         StoredCase{"Fraction", "1.0", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With another program in the session: its count in a free status line, its
// tempo in the display, the status line left to a tap run until the run ends
// (by another peer's tempo too), and the count gone with the peer.
TEST_F(RunningWindowTest, ShowsThePeersAndTheTempoAnotherPeerSets) {
  home.WriteStore("[Recorder]\nAbletonLink=1\n");
  WindowUnderTest dlg;
  RunModal(dlg, [&](DialogWindow& w) {
    dlg.OnTimer(IDT_SPLASH);
    EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), "");
    PeerProcess peer(MOSSGATE_LINK_PEER);
    ASSERT_TRUE(WaitFor([&] { return dlg.m_wndStatus.GetWindowText() == "LINK 1"; }, 10000))
        << dlg.m_wndStatus.GetWindowText();

    EXPECT_EQ(peer.Ask("tempo 128.5"), "ok\n");
    EXPECT_TRUE(WaitFor([&] { return dlg.m_wndDisplay.GetWindowText() == "128.50"; }, 3000))
        << dlg.m_wndDisplay.GetWindowText();
    EXPECT_EQ(dlg.m_session.Tempo(), 12850u);

    // Enter empties the status line; the count comes back into it.
    KeyPress(w, Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return dlg.m_wndStatus.GetWindowText() == "LINK 1"; }, 1000));
    // A tap run's text stays while it runs.
    KeyPress(w, Qt::Key_T);
    QTest::qWait(400);
    KeyPress(w, Qt::Key_T);
    const std::string tapText = dlg.m_wndStatus.GetWindowText();
    EXPECT_NE(tapText, "LINK 1");
    QTest::qWait(500);
    EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), tapText);
    // Another peer's tempo ends the run, and its text goes with it.
    EXPECT_EQ(peer.Ask("tempo 131"), "ok\n");
    EXPECT_TRUE(WaitFor([&] { return dlg.m_wndDisplay.GetWindowText() == "131.00"; }, 3000))
        << dlg.m_wndDisplay.GetWindowText();
    EXPECT_TRUE(WaitFor([&] { return dlg.m_wndStatus.GetWindowText() == "LINK 1"; }, 1000))
        << dlg.m_wndStatus.GetWindowText();

    KeyPress(w, Qt::Key_T);
    QTest::qWait(400);
    KeyPress(w, Qt::Key_T);
    EXPECT_NE(dlg.m_wndStatus.GetWindowText(), "LINK 1");
    KeyPress(w, Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return dlg.m_wndStatus.GetWindowText() == "LINK 1"; }, 1000));
    peer.End();
    EXPECT_TRUE(WaitFor([&] { return dlg.m_wndStatus.GetWindowText() == ""; }, 10000))
        << dlg.m_wndStatus.GetWindowText();
  });
}

}  // namespace
