#pragma once
// The ScreenCast portal's handshake over D-Bus: a session, the user's choice of sources,
// its streams and the PipeWire connection that carries them. Internal to the portal screen.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Types.h"

// One stream the portal started: its PipeWire node and, for a monitor, its place on the screen.
struct TScreenCastStream {
  uint32_t NodeId = 0;
  TRect Place;              // a window's stream sits at 0, 0 with the size the portal gave
  uint32_t SourceType = 0;  // 1 monitor, 2 window, 4 virtual
};

struct TScreenCastRequest {
  std::string RestoreToken;  // a token from an earlier session: the portal may then not ask again
  bool Cursor = true;        // the cursor in the picture, where the portal can do that
  std::string BusAddress;    // empty: the session bus
};

// A started screen-cast session; destroying it closes the session.
// Raises EPortalError (with a sentence for the user) when the portal is missing, refuses or
// the user cancels. The constructor waits as long as the portal's dialog stays open.
class TScreenCastSession {
public:
  explicit TScreenCastSession(const TScreenCastRequest& ARequest);
  ~TScreenCastSession();
  TScreenCastSession(const TScreenCastSession&) = delete;
  TScreenCastSession& operator=(const TScreenCastSession&) = delete;

  const std::vector<TScreenCastStream>& Streams() const noexcept;
  // The token that lets the next session skip the dialog; empty when the portal gave none.
  const std::string& RestoreToken() const noexcept;
  bool CursorEmbedded() const noexcept;
  // A new connection to the portal's PipeWire; the caller owns the descriptor.
  int OpenPipeWireRemote();

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// Whether the bus (empty: the session bus) has the ScreenCast portal. Never raises.
bool ScreenCastPortalPresent(const std::string& ABusAddress = "");
