/*
 * Answers the desktop portal's ScreenCast calls on a given message bus from a setup fixed in
 * advance, and records what the caller selected. A thread with its own GLib main context owns the
 * connection and runs the handlers, while the constructor blocks until that thread reports that it
 * is ready or has failed. Each call is answered with a request path, and the outcome normally
 * follows as a Response signal on that path. The recorded selection is shared with the test's
 * threads under a lock, and destruction stops the loop before joining the thread.
 */
#include "tests/platform/screen/portal/FakePortal.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// GDBus checks incoming calls against this description before OnMethod runs, so the handler can
// pick arguments by position without testing their types.
const char* const INTROSPECTION = R"(
<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectSources">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
  </interface>
</node>)";

// Builds the path a caller can work out before it calls: sender ":1.42" with token "abc" gives
// ".../request/1_42/abc". Token only borrows from AOptions, which must therefore outlive this
// call.
std::string RequestPath(GDBusMethodInvocation* AInvocation, GVariant* AOptions) {
  std::string Sender = g_dbus_method_invocation_get_sender(AInvocation);
  Sender.erase(0, 1);
  for (char& C : Sender)
    if (C == '.') C = '_';
  const gchar* Token = "none";
  g_variant_lookup(AOptions, "handle_token", "&s", &Token);
  return "/org/freedesktop/portal/desktop/request/" + Sender + "/" + Token;
}

}  // namespace

// Setup is filled in before the thread starts and only read afterwards, so it needs no lock.
struct TFakePortal::TImpl {
  TFakePortalSetup Setup;
  mutable std::mutex Lock;
  std::condition_variable Changed;
  // Set on failure as well as on success; an empty Error tells the two apart.
  bool Ready = false;
  std::string Error;
  TFakePortalSelection Selection;  // guarded by Lock
  GMainContext* Context = nullptr;
  GMainLoop* Loop = nullptr;
  std::thread Thread;

  static void OnMethod(GDBusConnection* AConnection, const gchar* /*ASender*/, const gchar* /*APath*/,
                       const gchar* /*AInterface*/, const gchar* AMethod, GVariant* AParameters,
                       GDBusMethodInvocation* AInvocation, gpointer AData) {
    auto* Self = static_cast<TImpl*>(AData);
    const std::string Method = AMethod;
    // The options dictionary is the last argument, at index 0, 1 or 2 depending on the method. The
    // child is a new reference, released on both ways out.
    GVariant* Options = g_variant_get_child_value(AParameters, Method == "CreateSession" ? 0
                                                               : Method == "Start"       ? 2
                                                                                         : 1);
    const std::string Path = RequestPath(AInvocation, Options);
    const std::string Sender = g_dbus_method_invocation_get_sender(AInvocation);
    uint32_t Code = 0;
    GVariantBuilder Results;
    g_variant_builder_init(&Results, G_VARIANT_TYPE_VARDICT);
    if (Method == "CreateSession") {
      g_variant_builder_add(&Results, "{sv}", "session_handle",
                            g_variant_new_string("/org/freedesktop/portal/desktop/session/fake/1"));
    } else if (Method == "SelectSources") {
      // Held to the end of this branch, because Selection() may read from another thread
      // meanwhile.
      std::scoped_lock L(Self->Lock);
      TFakePortalSelection& S = Self->Selection;
      S.Called = true;
      // A key that is missing or of another type leaves its field as it was, and nothing is reset
      // between calls, so values from an earlier SelectSources persist.
      g_variant_lookup(Options, "types", "u", &S.Types);
      uint32_t U = 0;
      gboolean B = FALSE;
      const gchar* Text = nullptr;
      if (g_variant_lookup(Options, "cursor_mode", "u", &U)) S.CursorMode = U;
      if (g_variant_lookup(Options, "persist_mode", "u", &U)) S.PersistMode = U;
      if (g_variant_lookup(Options, "restore_token", "&s", &Text)) S.RestoreToken = Text;
      if (g_variant_lookup(Options, "multiple", "b", &B)) S.Multiple = B != FALSE;
      Code = Self->Setup.SelectSourcesCode;
      // The caller gets its request path but never a Response. Results goes unused here, so it has
      // to be cleared by hand, and the flush pushes the queued reply out before the connection
      // closes.
      if (Self->Setup.VanishAtSelectSources) {
        g_variant_unref(Options);
        g_dbus_method_invocation_return_value(AInvocation, g_variant_new("(o)", Path.c_str()));
        g_variant_builder_clear(&Results);
        g_dbus_connection_flush_sync(AConnection, nullptr, nullptr);
        g_main_loop_quit(Self->Loop);  // Serve closes the connection: the name goes with it
        return;
      }
    } else {
      Code = Self->Setup.StartCode;
      GVariantBuilder Streams;
      g_variant_builder_init(&Streams, G_VARIANT_TYPE("a(ua{sv})"));
      for (const TFakePortalStream& S : Self->Setup.Streams) {
        GVariantBuilder Props;
        g_variant_builder_init(&Props, G_VARIANT_TYPE_VARDICT);
        // A stream without a position omits the key altogether instead of sending (0, 0).
        if (S.Position)
          g_variant_builder_add(&Props, "{sv}", "position",
                                g_variant_new("(ii)", S.Position->first, S.Position->second));
        g_variant_builder_add(&Props, "{sv}", "size", g_variant_new("(ii)", S.Width, S.Height));
        g_variant_builder_add(&Props, "{sv}", "source_type", g_variant_new_uint32(S.SourceType));
        // Adding Props through the format string also ends that builder, so it needs no clearing.
        g_variant_builder_add(&Streams, "(ua{sv})", S.NodeId, &Props);
      }
      g_variant_builder_add(&Results, "{sv}", "streams", g_variant_builder_end(&Streams));
      if (!Self->Setup.RestoreToken.empty())
        g_variant_builder_add(&Results, "{sv}", "restore_token",
                              g_variant_new_string(Self->Setup.RestoreToken.c_str()));
    }
    g_variant_unref(Options);
    // The reply is queued before the signal on the same connection, so the caller learns the path
    // first. The signal is addressed to the caller alone, and building its value consumes Results.
    g_dbus_method_invocation_return_value(AInvocation, g_variant_new("(o)", Path.c_str()));
    g_dbus_connection_emit_signal(AConnection, Sender.c_str(), Path.c_str(), "org.freedesktop.portal.Request",
                                  "Response", g_variant_new("(ua{sv})", Code, &Results), nullptr);
  }

  static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* AName,
                                 GError**, gpointer AData) {
    auto* Self = static_cast<TImpl*>(AData);
    const std::string Name = AName;
    if (Name == "version") return g_variant_new_uint32(Self->Setup.Version);
    if (Name == "AvailableSourceTypes") return g_variant_new_uint32(Self->Setup.SourceTypes);
    // Only AvailableCursorModes is left here, since GDBus turns away properties that the
    // description does not list.
    return g_variant_new_uint32(Self->Setup.CursorModes);
  }

  void Serve(const std::string& ABusAddress) {
    // GDBus delivers calls to the context that is thread-default when the object is registered, so
    // this must come first. It also makes this thread the owner of the context, which the
    // destructor relies on.
    g_main_context_push_thread_default(Context);
    GError* Error = nullptr;
    GDBusConnection* Connection = g_dbus_connection_new_for_address_sync(
        ABusAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &Error);
    GDBusNodeInfo* Node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    guint Registration = 0;
    if (Connection) {
      static const GDBusInterfaceVTable VTABLE = {&TImpl::OnMethod, &TImpl::OnGetProperty, nullptr, {}};
      Registration = g_dbus_connection_register_object(Connection, "/org/freedesktop/portal/desktop",
                                                       Node->interfaces[0], &VTABLE, this, nullptr, &Error);
    }
    // Each stage runs only if the one before it succeeded, so Error is still null when passed on.
    // The name is requested after the object is registered, so that a client seeing the name finds
    // the object there.
    if (Registration) {
      GVariant* Reply = g_dbus_connection_call_sync(Connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                    &Error);
      if (Reply) g_variant_unref(Reply);
    }
    {
      std::scoped_lock L(Lock);
      // The local GError hides the member, hence this->. The message is copied out before the
      // GError is freed below.
      if (Error) this->Error = Error->message;
      Ready = true;
    }
    Changed.notify_all();
    if (Error) {
      g_error_free(Error);
    } else {
      g_main_loop_run(Loop);
    }
    if (Registration) g_dbus_connection_unregister_object(Connection, Registration);
    if (Connection) {
      g_dbus_connection_close_sync(Connection, nullptr, nullptr);
      g_object_unref(Connection);
    }
    g_dbus_node_info_unref(Node);
    g_main_context_pop_thread_default(Context);
  }
};

TFakePortal::TFakePortal(const std::string& ABusAddress, const TFakePortalSetup& ASetup)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->Setup = ASetup;
  FImpl->Context = g_main_context_new();
  FImpl->Loop = g_main_loop_new(FImpl->Context, FALSE);
  // The address is captured by value, giving the thread its own copy.
  FImpl->Thread = std::thread([this, ABusAddress] { FImpl->Serve(ABusAddress); });
  std::unique_lock L(FImpl->Lock);
  FImpl->Changed.wait(L, [&] { return FImpl->Ready; });
  // A throwing constructor gets no destructor call, so the thread is joined and the GLib objects
  // released here; destroying a joinable std::thread would end the process.
  if (!FImpl->Error.empty()) {
    const std::string Error = FImpl->Error;
    L.unlock();
    FImpl->Thread.join();
    g_main_loop_unref(FImpl->Loop);
    g_main_context_unref(FImpl->Context);
    throw std::runtime_error("the fake portal did not start: " + Error);
  }
}

TFakePortal::~TFakePortal() {
  // The constructor can return before Serve enters the loop, and a direct quit at that point would
  // be lost when the loop starts. As Serve's thread owns the context, the quit is queued and runs
  // inside the loop. If the loop has already ended, it does nothing.
  g_main_context_invoke(
      FImpl->Context,
      [](gpointer ALoop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(ALoop));
        return G_SOURCE_REMOVE;
      },
      FImpl->Loop);
  FImpl->Thread.join();
  g_main_loop_unref(FImpl->Loop);
  g_main_context_unref(FImpl->Context);
}

// Returns a snapshot, so it can be called while the portal is still serving.
TFakePortalSelection TFakePortal::Selection() const {
  std::scoped_lock L(FImpl->Lock);
  return FImpl->Selection;
}
