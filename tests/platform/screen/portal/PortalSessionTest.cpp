// The ScreenCast handshake against a portal of the test's own on a private bus: what is
// asked for, how answers and refusals come out.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/screen/portal/PortalScreen.h"
#include "platform/screen/portal/ScreenCastPortal.h"
#include "tests/platform/screen/portal/FakePortal.h"
#include "tests/support/wayland/WaylandTestSupport.h"

namespace {

// Runs the client's handshake against a scripted portal and compares what the portal was given
// with what the client reports. Each case makes its own bus, puts the fake portal on it and then
// constructs the client with that bus address; by the time the constructor returns, the handshake
// has succeeded or thrown. The declaration order bus, portal, client matters: the portal must be
// there before the client asks, and destruction runs in reverse, so the bus goes last.
TFakePortalStream MonitorStream(uint32_t ANode, int32_t AX, int32_t AY, int32_t AW, int32_t AH, uint32_t AType = 1) {
  TFakePortalStream S;
  S.NodeId = ANode;
  S.Position = std::make_pair(AX, AY);
  S.Width = AW;
  S.Height = AH;
  S.SourceType = AType;
  return S;
}

struct TOptionsCase {
  const char* Name;
  uint32_t Version, SourceTypes, CursorModes;
  bool Cursor;
  const char* Token;
  // What SelectSources must be given.
  uint32_t Types;
  // An empty optional expects the option to be left out of the call; one sent as 0 would not
  // match.
  std::optional<uint32_t> CursorMode;
  std::optional<uint32_t> PersistMode;
  std::optional<std::string> RestoreToken;
};

TEST(PortalSessionTest, SelectSourcesAsksForWhatThePortalOffers) {
  // Types is the offer cut down to bits 1 and 2, so 7 becomes 3. The cursor mode is 2 if a cursor
  // is wanted and offered, otherwise 1, and absent if the portal offers no modes. Version 3 gets
  // neither persistence nor the token, so "tok-2" is dropped; an empty token is not sent at any
  // version.
  const TOptionsCase CASES[] = {
      {"monitors, both cursor modes", 4, 1, 3, true, "", 1, 2u, 2u, std::nullopt},
      {"windows too, cursor only hidden, a token", 4, 3, 1, true, "tok-1", 3, 1u, 2u, "tok-1"},
      {"virtual not asked for, cursor not wanted", 5, 7, 7, false, "", 3, 1u, 2u, std::nullopt},
      {"an old portal: no cursor modes, no persistence", 3, 1, 0, true, "tok-2", 1, std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const TOptionsCase& C : CASES) {
    SCOPED_TRACE(C.Name);
    TEmptyBus Bus;
    TFakePortalSetup Setup;
    Setup.Version = C.Version;
    Setup.SourceTypes = C.SourceTypes;
    Setup.CursorModes = C.CursorModes;
    Setup.Streams = {MonitorStream(40, 0, 0, 800, 600)};
    TFakePortal Portal(Bus.Address(), Setup);
    EXPECT_TRUE(ScreenCastPortalPresent(Bus.Address()));
    TScreenCastRequest Request;
    Request.BusAddress = Bus.Address();
    Request.Cursor = C.Cursor;
    Request.RestoreToken = C.Token;
    TScreenCastSession Session(Request);
    // Read after the constructor has returned, when SelectSources has already been answered.
    const TFakePortalSelection Got = Portal.Selection();
    ASSERT_TRUE(Got.Called);
    EXPECT_EQ(Got.Types, C.Types);
    EXPECT_EQ(Got.CursorMode, C.CursorMode);
    // An empty optional never equals 2, so the row without cursor modes expects false here.
    EXPECT_EQ(Session.CursorEmbedded(), C.CursorMode == 2u);
    EXPECT_EQ(Got.PersistMode, C.PersistMode);
    EXPECT_EQ(Got.RestoreToken, C.RestoreToken);
    // Multiple has to be sent explicitly as false; a missing option would fail this comparison.
    EXPECT_EQ(Got.Multiple, false);
  }
}

TEST(PortalSessionTest, StreamsKeepTheirPlacesAndTheRestoreTokenComesBack) {
  TEmptyBus Bus;
  TFakePortalSetup Setup;
  Setup.SourceTypes = 3;
  // A monitor that calls itself a window but has a place (xdpw 0.7 does), and a window.
  TFakePortalStream Window;
  // Position stays unset, so the client has to place this stream at the origin with its own size.
  Window.NodeId = 52;
  Window.Width = 300;
  Window.Height = 200;
  Window.SourceType = 2;
  Setup.Streams = {MonitorStream(51, 1920, 0, 1280, 1024, 2), Window};
  Setup.RestoreToken = "next-time";
  TFakePortal Portal(Bus.Address(), Setup);
  TScreenCastRequest Request;
  Request.BusAddress = Bus.Address();
  TScreenCastSession Session(Request);
  ASSERT_EQ(Session.Streams().size(), 2u);
  EXPECT_EQ(Session.Streams()[0].NodeId, 51u);
  // The portal said 2, but a stream that has a position is taken as a monitor.
  EXPECT_EQ(Session.Streams()[0].SourceType, 1u);
  // Right edge: 1920 + 1280 = 3200.
  EXPECT_EQ(Session.Streams()[0].Place, Rect(1920, 0, 3200, 1024));
  EXPECT_EQ(Session.Streams()[1].NodeId, 52u);
  EXPECT_EQ(Session.Streams()[1].SourceType, 2u);
  EXPECT_EQ(Session.Streams()[1].Place, Rect(0, 0, 300, 200));
  EXPECT_EQ(Session.RestoreToken(), "next-time");
}

// A code of 0 lets the handshake go on, so a row with both codes at 0 has to fail through
// NoStreams or Vanish instead.
struct TRefusalCase {
  const char* Name;
  uint32_t SelectCode, StartCode;
  bool NoStreams;
  bool Vanish;  // the portal leaves the bus instead of answering SelectSources
  const char* Message;
};

TEST(PortalSessionTest, ARefusalIsASentenceForTheUser) {
  const TRefusalCase CASES[] = {
      {"cancelled in the dialog", 1, 0, false, false,
       "Screen recording was cancelled in the desktop's screen-sharing dialog."},
      {"cancelled at the start", 0, 1, false, false,
       "Screen recording was cancelled in the desktop's screen-sharing dialog."},
      {"ended by the portal", 2, 0, false, false,
       "The desktop's screen-cast portal refused to offer the screen, so the screen cannot be recorded."},
      {"refused at the start", 0, 2, false, false,
       "The desktop's screen-cast portal refused to start the screen cast, so the screen cannot be recorded."},
      {"nothing to record", 0, 0, true, false, "The desktop's screen-cast portal gave no screen to record."},
      {"the portal leaves while the dialog is open", 0, 0, false, true,
       "The desktop's screen-cast portal stopped while it was asked to offer the screen."},
  };
  for (const TRefusalCase& C : CASES) {
    SCOPED_TRACE(C.Name);
    TEmptyBus Bus;
    TFakePortalSetup Setup;
    Setup.SelectSourcesCode = C.SelectCode;
    Setup.StartCode = C.StartCode;
    Setup.VanishAtSelectSources = C.Vanish;
    // Without streams Start still answers with success, and the empty list alone has to be
    // refused.
    if (!C.NoStreams) Setup.Streams = {MonitorStream(40, 0, 0, 800, 600)};
    TFakePortal Portal(Bus.Address(), Setup);
    TPortalScreenOptions Options;
    Options.BusAddress = Bus.Address();
    try {
      // Constructs the whole screen, not just the session, so the message is the one the screen's
      // caller gets.
      TPortalScreen Screen(Options);
      // ADD_FAILURE, unlike FAIL, does not return, so the remaining rows still run.
      ADD_FAILURE() << "the portal screen started";
    } catch (const EPortalError& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
}

}  // namespace
