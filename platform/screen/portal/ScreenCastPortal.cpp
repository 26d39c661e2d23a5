/*
 * Talks to the desktop's ScreenCast portal over a private D-Bus connection and ends with a running
 * session whose streams can be read through PipeWire. The constructor of TScreenCastSession does
 * the whole handshake in a fixed order: connect, read the portal's properties, then CreateSession,
 * SelectSources and Start, each needing the session handle or choice made before it. These three
 * go through send_Request, which turns the portal's asynchronous Response signal into a blocking
 * call. TImpl owns the connection and the session handle, and its destructor closes both.
 * ScreenCastPortalPresent makes just the first two steps, so it opens no session.
 */
#include "platform/screen/portal/ScreenCastPortal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <unistd.h>

#include <string>

#include "platform/screen/portal/PortalScreen.h"

namespace {

const char* const PORTAL_NAME = "org.freedesktop.portal.Desktop";
const char* const PORTAL_PATH = "/org/freedesktop/portal/desktop";
const char* const SCREENCAST_INTERFACE = "org.freedesktop.portal.ScreenCast";
const char* const REQUEST_INTERFACE = "org.freedesktop.portal.Request";
const char* const SESSION_INTERFACE = "org.freedesktop.portal.Session";
// Method calls answer at once; only the Response signals wait for the user.
const int CALL_TIMEOUT_MS = 10000;
// Bounds how long a lost bus goes unnoticed during a wait: about half a second, since the check
// runs on a repeating timer.
const unsigned CONNECTION_CHECK_MS = 500;

// Source types are bits: they are tested and joined as masks in AvailableSourceTypes and in the
// types option, while a stream's source_type carries one of them as a plain value.
const uint32_t SOURCE_MONITOR = 1;
const uint32_t SOURCE_WINDOW = 2;
const uint32_t SOURCE_VIRTUAL = 4;
const uint32_t CURSOR_HIDDEN = 1;
const uint32_t CURSOR_EMBEDDED = 2;
const uint32_t PERSIST_UNTIL_REVOKED = 2;

// The deleters need no null check, because unique_ptr does not call its deleter on a null pointer;
// failed calls can therefore be wrapped directly.
struct TGObjectUnref {
  void operator()(gpointer P) const noexcept { g_object_unref(P); }
};
struct TVariantUnref {
  void operator()(GVariant* P) const noexcept { g_variant_unref(P); }
};
struct TErrorFree {
  void operator()(GError* P) const noexcept { g_error_free(P); }
};
struct TMainContextUnref {
  void operator()(GMainContext* P) const noexcept { g_main_context_unref(P); }
};
using TConnectionPtr = std::unique_ptr<GDBusConnection, TGObjectUnref>;
using TFdListPtr = std::unique_ptr<GUnixFDList, TGObjectUnref>;
using TVariantPtr = std::unique_ptr<GVariant, TVariantUnref>;
using TErrorPtr = std::unique_ptr<GError, TErrorFree>;
using TMainContextPtr = std::unique_ptr<GMainContext, TMainContextUnref>;
struct TSourceUnref {
  void operator()(GSource* P) const noexcept { g_source_unref(P); }
};
using TSourcePtr = std::unique_ptr<GSource, TSourceUnref>;

// The context is this thread's default while it lives, so that signal subscriptions made
// meanwhile are dispatched to it.
class TThreadDefaultContext {
public:
  TThreadDefaultContext() : FContext(g_main_context_new()) { g_main_context_push_thread_default(FContext.get()); }
  // Push and pop must happen on the same thread and nest, so this object belongs on the stack. The
  // pop runs before FContext drops its reference.
  ~TThreadDefaultContext() { g_main_context_pop_thread_default(FContext.get()); }
  TThreadDefaultContext(const TThreadDefaultContext&) = delete;
  TThreadDefaultContext& operator=(const TThreadDefaultContext&) = delete;
  GMainContext* Get() const noexcept { return FContext.get(); }

private:
  TMainContextPtr FContext;
};

// Keeps a signal subscription for a scope. GDBus delivers the callback to the context that is the
// thread's default at construction, so a TThreadDefaultContext has to be in place first. The
// connection is borrowed and AData is passed on as a raw pointer: both must outlive this object.
class TSignalSubscription {
public:
  TSignalSubscription(GDBusConnection* AConnection, const char* ASender, const char* AInterface, const char* AMember,
                      const char* APath, const char* AArg0, GDBusSignalCallback ACallback, gpointer AData)
      : FConnection(AConnection),
        FId(g_dbus_connection_signal_subscribe(AConnection, ASender, AInterface, AMember, APath, AArg0,
                                               G_DBUS_SIGNAL_FLAGS_NONE, ACallback, AData, nullptr)) {}
  ~TSignalSubscription() { g_dbus_connection_signal_unsubscribe(FConnection, FId); }
  TSignalSubscription(const TSignalSubscription&) = delete;
  TSignalSubscription& operator=(const TSignalSubscription&) = delete;

private:
  GDBusConnection* FConnection;
  guint FId;
};

// A null error is normal here: a call can succeed and still lack the expected content, and then
// there is no GError to quote.
std::string ErrorText(const GError* AError) { return AError ? AError->message : "unknown error"; }

// Returns an open connection or raises EPortalError; it never returns null. An empty address is
// resolved to the session bus, any other is used as given.
TConnectionPtr ConnectBus(const std::string& ABusAddress) {
  GError* Raw = nullptr;
  std::string Address = ABusAddress;
  if (Address.empty()) {
    gchar* Found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &Raw);
    if (!Found) {
      TErrorPtr Error(Raw);
      throw EPortalError("Cannot find the D-Bus session bus (" + ErrorText(Error.get()) +
                         "); the desktop's screen-cast portal is reached through it.");
    }
    Address = Found;
    g_free(Found);
  }
  // A connection of our own: the portal ends the session when it closes.
  TConnectionPtr Connection(g_dbus_connection_new_for_address_sync(Address.c_str(),
                                                                   static_cast<GDBusConnectionFlags>(
                                                                       G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                                   nullptr, nullptr, &Raw));
  if (!Connection) {
    TErrorPtr Error(Raw);
    throw EPortalError("Cannot connect to the D-Bus session bus (" + ErrorText(Error.get()) +
                       "); the desktop's screen-cast portal is reached through it.");
  }
  // With exit-on-close set, GLib would terminate the process when the bus drops the connection.
  // Switched off, a lost bus shows up as a failed call or a closed connection, which send_Request
  // reports as an error.
  g_dbus_connection_set_exit_on_close(Connection.get(), FALSE);
  return Connection;
}

// The ScreenCast interface's properties; nullptr when the bus has no such portal.
TVariantPtr ScreenCastProperties(GDBusConnection* AConnection, TErrorPtr& AError) {
  GError* Raw = nullptr;
  TVariantPtr Reply(g_dbus_connection_call_sync(AConnection, PORTAL_NAME, PORTAL_PATH,
                                                "org.freedesktop.DBus.Properties", "GetAll",
                                                g_variant_new("(s)", SCREENCAST_INTERFACE), G_VARIANT_TYPE("(a{sv})"),
                                                G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &Raw));
  // AError is filled only when the call itself failed. A reply without a version also gives
  // nullptr but leaves AError empty, so callers must test the result and not the error.
  AError.reset(Raw);
  if (!Reply) return nullptr;
  // The child holds its own reference, so the dictionary stays valid after Reply is released on
  // return.
  TVariantPtr Properties(g_variant_get_child_value(Reply.get(), 0));
  uint32_t Version = 0;
  if (!g_variant_lookup(Properties.get(), "version", "u", &Version)) return nullptr;  // an interface without it
  return Properties;
}

// A missing key, or a value that is not a uint32, leaves the default in place.
uint32_t LookupU(GVariant* ADict, const char* AKey, uint32_t ADefault) {
  uint32_t Value = ADefault;
  g_variant_lookup(ADict, AKey, "u", &Value);
  return Value;
}

}  // namespace

// The session's state and the D-Bus work behind it. The constructor of TScreenCastSession fills it
// step by step, so the destructor has to cope with each partial state: no connection, a connection
// without a session, or both.
struct TScreenCastSession::TImpl {
  TConnectionPtr FConnection;
  std::string FSenderToken;  // the unique name as request paths spell it
  std::string FSessionHandle;
  std::vector<TScreenCastStream> FStreams;
  std::string FRestoreToken;
  bool FCursorEmbedded = false;
  unsigned FNextToken = 0;

  TImpl() = default;
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;
  ~TImpl() {
    // The session goes first, because its Close call travels over the connection that the next
    // line shuts.
    close_Session();
    if (FConnection) g_dbus_connection_close_sync(FConnection.get(), nullptr, nullptr);
  }

  // What a wait produced, written by the callbacks and read by send_Request. Done ends the wait
  // whatever the cause. Code starts at 2, so that nothing but an explicit 0 from the portal counts
  // as success; 1 means the user cancelled.
  struct TResponse {
    bool Done = false;
    bool PortalGone = false;
    uint32_t Code = 2;
    TVariantPtr Results;
  };

  static void OnResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* AParameters, gpointer AData) {
    auto* Response = static_cast<TResponse*>(AData);
    // The first outcome stands: a later signal must not replace the results or turn a portal loss
    // into an answer.
    if (Response->Done) return;
    GVariant* Results = nullptr;
    // The @ format hands over a new reference to the dictionary, which Results then owns; it
    // outlives the signal's parameters.
    g_variant_get(AParameters, "(u@a{sv})", &Response->Code, &Results);
    Response->Results.reset(Results);
    Response->Done = true;
  }
  static void OnNameOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* AParameters, gpointer AData) {
    auto* Response = static_cast<TResponse*>(AData);
    const gchar* NewOwner = nullptr;
    g_variant_get(AParameters, "(&s&s&s)", nullptr, nullptr, &NewOwner);
    // The arguments are name, old owner and new owner. An empty new owner means the portal left
    // the bus; a non-empty one, as when the bus has just started the portal, is no reason to stop
    // waiting.
    if (NewOwner && !*NewOwner && !Response->Done) {
      Response->PortalGone = true;
      Response->Done = true;
    }
  }

  // Points at a local of send_Request and is set only around its loop, so requests on one session
  // must not overlap.
  TResponse* FWaiting = nullptr;  // the request being waited for
  static gboolean OnConnectionCheck(gpointer AData) {
    auto* Self = static_cast<TImpl*>(AData);
    if (Self->FWaiting && g_dbus_connection_is_closed(Self->FConnection.get())) {
      Self->FWaiting->PortalGone = true;
      Self->FWaiting->Done = true;
    }
    return G_SOURCE_CONTINUE;
  }

  // The counter makes each token of this session distinct. In process 4321 the first is
  // vistrel4321_1 and the next vistrel4321_2.
  std::string new_Token() { return "vistrel" + std::to_string(getpid()) + "_" + std::to_string(++FNextToken); }

  // Calls AMethod with AParameters, whose options carry handle_token AToken, and waits for its
  // request's Response. Raises on a refusal; returns the results.
  TVariantPtr send_Request(const char* AMethod, GVariant* AParameters, const std::string& AToken, const char* AStep) {
    // Declared first so that it is destroyed last: the subscriptions below are bound to this
    // context, and they write into Response, which must outlive them too.
    TThreadDefaultContext Context;
    TResponse Response;
    // The portal builds the request's path from the caller's bus name and the handle token, so it
    // is known before the call. Sender 1_42 with token vistrel4321_1 gives
    // /org/freedesktop/portal/desktop/request/1_42/vistrel4321_1. If AToken differed from the
    // handle_token in AParameters, the answer would arrive on another path and the wait would not
    // see it.
    const std::string Path = std::string("/org/freedesktop/portal/desktop/request/") + FSenderToken + "/" + AToken;
    // Subscribed before the call, so that a quick answer is not missed.
    TSignalSubscription OnAnswer(FConnection.get(), PORTAL_NAME, REQUEST_INTERFACE, "Response", Path.c_str(), nullptr,
                                 &TImpl::OnResponse, &Response);
    TSignalSubscription OnGone(FConnection.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                               "/org/freedesktop/DBus", PORTAL_NAME, &TImpl::OnNameOwnerChanged, &Response);
    GError* Raw = nullptr;
    TVariantPtr Reply(g_dbus_connection_call_sync(FConnection.get(), PORTAL_NAME, PORTAL_PATH, SCREENCAST_INTERFACE,
                                                  AMethod, AParameters, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                  CALL_TIMEOUT_MS, nullptr, &Raw));
    // The reply only says that the request was accepted or not; the outcome comes with the signal.
    // An answer that arrived during the call is queued in Context and handled in the loop below.
    if (!Reply) {
      TErrorPtr Error(Raw);
      throw EPortalError(std::string("The desktop's screen-cast portal failed to ") + AStep + " (" +
                         ErrorText(Error.get()) + ").");
    }
    // A bus that goes away sends no signal at all: look at the connection now and then.
    TSourcePtr Watch(g_timeout_source_new(CONNECTION_CHECK_MS));
    g_source_set_callback(Watch.get(), &TImpl::OnConnectionCheck, this, nullptr);
    g_source_attach(Watch.get(), Context.Get());
    // The loop has no time limit, since the user may leave the dialog open. Each iteration blocks
    // until something is dispatched, and the timer makes sure that happens even on a dead bus.
    FWaiting = &Response;
    while (!Response.Done) g_main_context_iteration(Context.Get(), TRUE);
    FWaiting = nullptr;
    g_source_destroy(Watch.get());
    // Tested before the code, which still holds its initial 2 when the portal vanished and would
    // be reported as a refusal.
    if (Response.PortalGone)
      throw EPortalError(std::string("The desktop's screen-cast portal stopped while it was asked to ") + AStep + ".");
    if (Response.Code == 1)
      throw EPortalError("Screen recording was cancelled in the desktop's screen-sharing dialog.");
    if (Response.Code != 0)
      throw EPortalError(std::string("The desktop's screen-cast portal refused to ") + AStep +
                         ", so the screen cannot be recorded.");
    return std::move(Response.Results);
  }

  // Does nothing before CreateSession has succeeded. Errors are ignored, as the destructor calls
  // this and can report nothing; clearing the handle makes a second call harmless.
  void close_Session() noexcept {
    if (FSessionHandle.empty() || !FConnection) return;
    TVariantPtr Reply(g_dbus_connection_call_sync(FConnection.get(), PORTAL_NAME, FSessionHandle.c_str(),
                                                  SESSION_INTERFACE, "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  CALL_TIMEOUT_MS, nullptr, nullptr));
    FSessionHandle.clear();
  }
};

TScreenCastSession::TScreenCastSession(const TScreenCastRequest& ARequest) : FImpl(std::make_unique<TImpl>()) {
  TImpl& I = *FImpl;
  I.FConnection = ConnectBus(ARequest.BusAddress);
  // The bus assigns this name while ConnectBus opens a message bus connection. Object paths allow
  // no colon or dot, so :1.42 becomes 1_42, the spelling the portal uses in request paths.
  std::string Unique = g_dbus_connection_get_unique_name(I.FConnection.get());
  if (!Unique.empty() && Unique[0] == ':') Unique.erase(0, 1);
  for (char& C : Unique)
    if (C == '.') C = '_';
  I.FSenderToken = Unique;

  TErrorPtr Error;
  TVariantPtr Properties = ScreenCastProperties(I.FConnection.get(), Error);
  if (!Properties)
    throw EPortalError("This desktop has no screen-cast portal (org.freedesktop.portal.ScreenCast" +
                       (Error ? ": " + ErrorText(Error.get()) : std::string()) +
                       "), so the screen cannot be recorded; install xdg-desktop-portal and your desktop's portal.");
  const uint32_t Version = LookupU(Properties.get(), "version", 1);
  // The defaults cover portals that do not publish these properties: monitors alone, and 0 cursor
  // modes, which leaves cursor_mode out of the request.
  const uint32_t SourceTypes = LookupU(Properties.get(), "AvailableSourceTypes", SOURCE_MONITOR);
  const uint32_t CursorModes = LookupU(Properties.get(), "AvailableCursorModes", 0);

  // A refusal on the way out closes the session when FImpl goes.
  {
    const std::string Token = I.new_Token();
    GVariantBuilder Options;
    g_variant_builder_init(&Options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&Options, "{sv}", "handle_token", g_variant_new_string(Token.c_str()));
    // The session needs a token of its own, separate from the request's: with 4321_1 for the
    // request, this one ends in 4321_2.
    g_variant_builder_add(&Options, "{sv}", "session_handle_token", g_variant_new_string(I.new_Token().c_str()));
    TVariantPtr Results = I.send_Request("CreateSession", g_variant_new("(a{sv})", &Options), Token, "open a session");
    const gchar* Handle = nullptr;
    if (!g_variant_lookup(Results.get(), "session_handle", "&s", &Handle) || !Handle)
      throw EPortalError("The desktop's screen-cast portal opened no session, so the screen cannot be recorded.");
    // Copied, because Handle points into Results, which is freed at the end of this block. From
    // here on the destructor has a session to close.
    I.FSessionHandle = Handle;
  }
  {
    const std::string Token = I.new_Token();
    GVariantBuilder Options;
    g_variant_builder_init(&Options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&Options, "{sv}", "handle_token", g_variant_new_string(Token.c_str()));
    // Monitors are requested in any case, windows only where offered, virtual sources not at all:
    // available types 7 give 3, and 1 gives 1.
    g_variant_builder_add(&Options, "{sv}", "types",
                          g_variant_new_uint32(SOURCE_MONITOR | (SourceTypes & SOURCE_WINDOW)));
    g_variant_builder_add(&Options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    if (CursorModes != 0) {
      // With modes 3 and the cursor wanted, the mode is 2, embedded. With modes 1 it falls back to
      // 1, hidden. With modes 2 and the cursor unwanted, hidden is not on offer, so the option is
      // left out and FCursorEmbedded stays false.
      I.FCursorEmbedded = ARequest.Cursor && (CursorModes & CURSOR_EMBEDDED);
      const uint32_t Mode = I.FCursorEmbedded ? CURSOR_EMBEDDED : CURSOR_HIDDEN;
      if (CursorModes & Mode) g_variant_builder_add(&Options, "{sv}", "cursor_mode", g_variant_new_uint32(Mode));
    }
    // The persist and restore options belong to version 4 of the interface and later; older
    // portals are not sent them.
    if (Version >= 4) {
      g_variant_builder_add(&Options, "{sv}", "persist_mode", g_variant_new_uint32(PERSIST_UNTIL_REVOKED));
      if (!ARequest.RestoreToken.empty())
        g_variant_builder_add(&Options, "{sv}", "restore_token", g_variant_new_string(ARequest.RestoreToken.c_str()));
    }
    I.send_Request("SelectSources", g_variant_new("(oa{sv})", I.FSessionHandle.c_str(), &Options), Token,
                   "offer the screen");
  }
  {
    const std::string Token = I.new_Token();
    GVariantBuilder Options;
    g_variant_builder_init(&Options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&Options, "{sv}", "handle_token", g_variant_new_string(Token.c_str()));
    // The empty string is the parent window: the dialog is attached to none. This is the step that
    // can wait for the user's choice.
    TVariantPtr Results = I.send_Request("Start", g_variant_new("(osa{sv})", I.FSessionHandle.c_str(), "", &Options),
                                         Token, "start the screen cast");
    const gchar* Restore = nullptr;
    // Optional: without it FRestoreToken stays empty.
    if (g_variant_lookup(Results.get(), "restore_token", "&s", &Restore) && Restore) I.FRestoreToken = Restore;
    TVariantPtr Streams(g_variant_lookup_value(Results.get(), "streams", G_VARIANT_TYPE("a(ua{sv})")));
    // A missing streams entry counts as zero streams and ends in the error after the loop.
    const gsize Count = Streams ? g_variant_n_children(Streams.get()) : 0;
    for (gsize N = 0; N < Count; ++N) {
      TVariantPtr Entry(g_variant_get_child_value(Streams.get(), N));
      TScreenCastStream S;
      GVariant* RawProps = nullptr;
      g_variant_get(Entry.get(), "(u@a{sv})", &S.NodeId, &RawProps);
      TVariantPtr Props(RawProps);
      // The zeros stand when the portal leaves a value out. Position 1920, 0 with size 1280, 720
      // gives the rectangle 1920, 0, 3200, 720; without a position it starts at 0, 0, and without
      // a size it is empty and is rejected below.
      int32_t X = 0, Y = 0, W = 0, H = 0;
      const bool Placed = g_variant_lookup(Props.get(), "position", "(ii)", &X, &Y);
      g_variant_lookup(Props.get(), "size", "(ii)", &W, &H);
      // Only a monitor has a place on the screen. Some portals (xdpw 0.7) call a monitor's
      // stream a window's, so the place decides.
      const uint32_t Type = LookupU(Props.get(), "source_type", SOURCE_MONITOR);
      // A placed stream reported as a window (2) becomes a monitor (1), while a placed virtual one
      // (4) stays virtual. Without a position the reported type is kept, or monitor if there was
      // none.
      S.SourceType = Placed ? (Type == SOURCE_VIRTUAL ? SOURCE_VIRTUAL : SOURCE_MONITOR) : Type;
      S.Place = Rect(X, Y, X + W, Y + H);
      I.FStreams.push_back(S);
    }
    if (I.FStreams.empty()) throw EPortalError("The desktop's screen-cast portal gave no screen to record.");
    for (const TScreenCastStream& S : I.FStreams)
      if (S.Place.IsEmpty())
        throw EPortalError("The desktop's screen-cast portal gave a stream without a size, so it cannot be recorded.");
  }
}

TScreenCastSession::~TScreenCastSession() = default;

// These references point into FImpl and are valid as long as the session object lives. The
// constructor fills the values and nothing changes them afterwards.
const std::vector<TScreenCastStream>& TScreenCastSession::Streams() const noexcept { return FImpl->FStreams; }
const std::string& TScreenCastSession::RestoreToken() const noexcept { return FImpl->FRestoreToken; }
bool TScreenCastSession::CursorEmbedded() const noexcept { return FImpl->FCursorEmbedded; }

// Needs the started session that the constructor leaves behind. Returns a file descriptor that the
// caller must close, or raises EPortalError.
int TScreenCastSession::OpenPipeWireRemote() {
  GVariantBuilder Options;
  g_variant_builder_init(&Options, G_VARIANT_TYPE_VARDICT);
  GUnixFDList* RawList = nullptr;
  GError* Raw = nullptr;
  TVariantPtr Reply(g_dbus_connection_call_with_unix_fd_list_sync(
      FImpl->FConnection.get(), PORTAL_NAME, PORTAL_PATH, SCREENCAST_INTERFACE, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", FImpl->FSessionHandle.c_str(), &Options), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
      CALL_TIMEOUT_MS, nullptr, &RawList, nullptr, &Raw));
  TFdListPtr List(RawList);
  TErrorPtr Error(Raw);
  if (!Reply || !List)
    throw EPortalError("The desktop's screen-cast portal gave no PipeWire connection (" + ErrorText(Error.get()) +
                       ").");
  // The reply's h value is an index into the descriptor list sent along with the message, not a
  // descriptor itself.
  gint32 Index = -1;
  g_variant_get(Reply.get(), "(h)", &Index);
  const int Fd = g_unix_fd_list_get(List.get(), Index, &Raw);  // a duplicate: ours to close
  Error.reset(Raw);
  if (Fd < 0)
    throw EPortalError("The desktop's screen-cast portal gave no PipeWire connection (" + ErrorText(Error.get()) +
                       ").");
  return Fd;
}

// Opens its own short-lived connection and closes it again. A missing bus, a failed call and an
// interface without a version all give false. It can block while the portal answers, up to
// CALL_TIMEOUT_MS for the property call.
bool ScreenCastPortalPresent(const std::string& ABusAddress) {
  try {
    TConnectionPtr Connection = ConnectBus(ABusAddress);
    TErrorPtr Error;
    const bool Present = ScreenCastProperties(Connection.get(), Error) != nullptr;
    g_dbus_connection_close_sync(Connection.get(), nullptr, nullptr);
    return Present;
  } catch (const EPortalError&) {
    return false;
  }
}
