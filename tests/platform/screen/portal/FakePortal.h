#pragma once
// A ScreenCast portal of the test's own on a private bus: it answers the handshake as told
// and keeps what the client asked for.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TFakePortalStream {
  uint32_t NodeId = 0;
  std::optional<std::pair<int32_t, int32_t>> Position;  // none: the portal gives no position
  int32_t Width = 0;
  int32_t Height = 0;
  uint32_t SourceType = 1;
};

struct TFakePortalSetup {
  uint32_t Version = 4;
  uint32_t SourceTypes = 1;
  uint32_t CursorModes = 3;
  uint32_t SelectSourcesCode = 0;  // the Response code of SelectSources
  uint32_t StartCode = 0;          // and of Start
  std::vector<TFakePortalStream> Streams;
  std::string RestoreToken;            // given back by Start; empty: none
  bool VanishAtSelectSources = false;  // the portal answers the call, then leaves the bus
};

// What SelectSources was given.
struct TFakePortalSelection {
  bool Called = false;
  uint32_t Types = 0;
  std::optional<uint32_t> CursorMode;
  std::optional<uint32_t> PersistMode;
  std::optional<std::string> RestoreToken;
  std::optional<bool> Multiple;
};

class TFakePortal {
public:
  // Owns org.freedesktop.portal.Desktop on ABusAddress, served on a thread of its own.
  TFakePortal(const std::string& ABusAddress, const TFakePortalSetup& ASetup);
  ~TFakePortal();
  TFakePortal(const TFakePortal&) = delete;
  TFakePortal& operator=(const TFakePortal&) = delete;
  TFakePortalSelection Selection() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
